// The zstd tests' data (contents and the zstd tool's frames of them, written at build time) and a
// block of host memory below the end of the guest range, where the host decoders take inputs.
#pragma once

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/plat_types.h"

namespace zt {

typedef std::vector<u8> Bytes;

inline Bytes data_file(const std::string &name) {
  const std::string path = std::string(KZV_ZSTD_DATA_DIR) + "/" + name;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    fprintf(stderr, "zstd test data %s is missing\n", path.c_str());
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Bump allocation in a fixed block at 1 GiB: below 2 GiB, so it is ordinary application memory
// under every sanitizer, and far below the end of the guest range.
class LowMem {
 public:
  static constexpr u64 kBase = 0x40000000ull, kSize = 512ull << 20;
  static LowMem &get() {
    static LowMem m;
    return m;
  }
  // n zeroed bytes, 64-byte aligned; null when the block is used up.
  u8 *alloc(u64 n) {
    if (!base_) return nullptr;
    const u64 at = (used_ + 63) & ~63ull;
    if (at + n > kSize) return nullptr;
    used_ = at + n;
    memset(base_ + at, 0, n);
    return base_ + at;
  }
  u8 *copy(const Bytes &b) {
    u8 *p = alloc(b.size() ? b.size() : 1);
    if (p && !b.empty()) memcpy(p, b.data(), b.size());
    return p;
  }
  // Forgets every allocation (the bytes stay mapped).
  void reset() { used_ = 0; }

 private:
  LowMem() {
    void *p = mmap(reinterpret_cast<void *>(kBase), kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p == reinterpret_cast<void *>(kBase)) base_ = static_cast<u8 *>(p);
  }
  u8 *base_ = nullptr;
  u64 used_ = 0;
};

inline u64 addr(const void *p) { return reinterpret_cast<u64>(p); }

}  // namespace zt
