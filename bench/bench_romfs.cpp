// Reading a large loose game file through the game data mount against a plain pread of the same
// file, in blocks of several sizes: what the handle lookup, the bounds checks and the guest-buffer
// preparation cost on top of the read itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/romfs.h"
#include "sdk/fs/romfs_int.h"

namespace {

constexpr u64 kFileSize = 64ull << 20;

struct BigFile {
  std::string dir, romfs, path;
  u64 handle = 0;
  int fd = -1;
};

void remove_dir(void);

// A game folder with one 64 MiB file, the game data built from it and the file opened both ways.
BigFile &big(void) {
  static BigFile b = [] {
    BigFile f;
    f.dir = "/tmp/kzv-bench-romfs." + std::to_string(getpid());
    f.romfs = f.dir + "/romfs";
    f.path = f.romfs + "/Data/big.bin";
    std::filesystem::create_directories(f.romfs + "/Data");
    std::vector<char> bytes(kFileSize);
    for (u64 i = 0; i < kFileSize; ++i) bytes[i] = (char)(i * 131 + i / 4093);
    FILE *out = fopen(f.path.c_str(), "wb");
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) abort();
    atexit(remove_dir);
    for (const char *k : {"KZV_MODS", "KZV_ROMFS_PATCHES", "KZV_ROMFS_MODS"}) unsetenv(k);
    setenv("KZV_RESOLUTION", "original", 1);
    setenv("KZV_DETAIL_DISTANCE", "2", 1);
    rt_config()->romfs = strdup(f.romfs.c_str());
    romfs_test_game_dir = strdup(f.dir.c_str());
    romfs_hook_text_language = [] { return (const char *)nullptr; };
    fs_init();
    if (romfs_mount("rom") != 0 || romfs_open(&f.handle, "rom:/Data/big.bin", 1) != 0) abort();
    f.fd = open(f.path.c_str(), O_RDONLY);
    if (f.fd < 0) abort();
    return f;
  }();
  return b;
}

void remove_dir(void) {
  std::error_code ec;
  std::filesystem::remove_all(big().dir, ec);
}

// Reads the big file in blocks of state.range(0) bytes with read_block, round and round.
template <typename ReadBlock>
void read_loop(benchmark::State &state, ReadBlock read_block) {
  u64 block = (u64)state.range(0);
  std::vector<char> buf(block);
  u64 off = 0;
  for (auto _ : state) {
    if (!read_block(buf.data(), block, off)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
    off = off + block >= kFileSize ? 0 : off + block;
  }
  state.SetBytesProcessed((i64)(state.iterations() * block));
}

void BM_RomfsRead(benchmark::State &state) {
  BigFile &f = big();
  read_loop(state, [&](char *buf, u64 n, u64 off) {
    u64 got = 0;
    return romfs_read(&got, f.handle, (i64)off, buf, n) == 0 && got == n;
  });
}
BENCHMARK(BM_RomfsRead)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

void BM_RomfsPlainPread(benchmark::State &state) {
  BigFile &f = big();
  read_loop(state, [&](char *buf, u64 n, u64 off) { return pread(f.fd, buf, n, (off_t)off) == (ssize_t)n; });
}
BENCHMARK(BM_RomfsPlainPread)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace
