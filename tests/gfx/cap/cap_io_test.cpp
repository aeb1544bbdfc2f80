// The capture file: records written through the compressor come back byte for byte, in order,
// whether their payloads are read, read in part or skipped; the stream is plain Zstandard with
// little-endian headers; a damaged or cut file ends the run with a message naming the cause.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/cap/cap.h"
#include "tests/support/child.h"

namespace {

std::vector<u8> pattern(size_t n, u32 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    // Runs of zeros between noise, as guest memory has.
    v[i] = (i / 4096) % 3 == 0 ? 0 : (u8)(seed >> 24);
  }
  return v;
}

std::vector<u8> file_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

void put_file(const std::string &path, const std::vector<u8> &b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

// The records a test writes: a meta record, a large memory range, a zero range, a record
// streamed in pieces after its header, an empty one.
struct Written {
  CapMeta meta = {};
  std::vector<u8> mem = pattern(3 * 1024 * 1024 + 17, 5), streamed = pattern(100000, 9);
  u64 mem_at = 0x8000100000ull, zero[2] = {0x8000900000ull, 1 << 20};
  u64 bytes = 0;
};

Written write_capture(const std::string &path) {
  Written w;
  w.meta.magic = CAP_MAGIC;
  w.meta.version = CAP_VERSION;
  w.meta.first_frame = 10;
  w.meta.frames = 5;
  CapOut *o = cap_out_open(path.c_str());
  cap_out(o, CAP_META, &w.meta, sizeof w.meta, nullptr, 0);
  const u64 head[2] = {w.mem_at, w.mem.size()};
  cap_out(o, CAP_MEM, head, sizeof head, w.mem.data(), w.mem.size());
  cap_out(o, CAP_ZERO, w.zero, sizeof w.zero, nullptr, 0);
  const CapHdr h = {CAP_GPUMEM, 0, w.streamed.size()};
  cap_out_raw(o, &h, sizeof h);
  for (size_t at = 0; at < w.streamed.size(); at += 7000)
    cap_out_raw(o, w.streamed.data() + at, std::min<size_t>(7000, w.streamed.size() - at));
  cap_out(o, CAP_FINISH, nullptr, 0, nullptr, 0);
  w.bytes = cap_out_bytes(o);
  cap_out_close(o);
  return w;
}

TEST(CapIo, RecordsComeBackInOrderByteForByte) {
  const std::string path = test_dir("cap_io_round") + "/capture.zst";
  const Written w = write_capture(path);
  EXPECT_EQ(w.bytes, 5 * sizeof(CapHdr) + sizeof(CapMeta) + 16 + w.mem.size() + 16 + w.streamed.size());
  CapIn *in = cap_in_open(path.c_str());
  ASSERT_NE(in, nullptr);
  CapHdr h;
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_META);
  ASSERT_EQ(h.size, sizeof(CapMeta));
  CapMeta m;
  cap_in_read(in, &m, sizeof m);
  EXPECT_EQ(0, memcmp(&m, &w.meta, sizeof m));
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_MEM);
  ASSERT_EQ(h.size, 16 + w.mem.size());
  u64 head[2];
  cap_in_read(in, head, sizeof head);
  EXPECT_EQ(head[0], w.mem_at);
  EXPECT_EQ(head[1], w.mem.size());
  std::vector<u8> mem(w.mem.size());
  // In pieces of odd sizes, across the decoder's buffers.
  for (size_t at = 0; at < mem.size(); at += 65537) cap_in_read(in, mem.data() + at, std::min<size_t>(65537, mem.size() - at));
  EXPECT_EQ(mem, w.mem);
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_ZERO);
  u64 zero[2];
  cap_in_read(in, zero, sizeof zero);
  EXPECT_EQ(zero[0], w.zero[0]);
  EXPECT_EQ(zero[1], w.zero[1]);
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_GPUMEM);
  std::vector<u8> streamed(w.streamed.size());
  cap_in_read(in, streamed.data(), streamed.size());
  EXPECT_EQ(streamed, w.streamed);
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_FINISH);
  EXPECT_EQ(h.size, 0u);
  EXPECT_EQ(cap_in_next(in, &h), 0) << "the end record ends the reading";
  cap_in_close(in);
}

// Records whose payloads are not read, or read in part, are skipped whole.
TEST(CapIo, UnreadPayloadsAreSkipped) {
  const std::string path = test_dir("cap_io_skip") + "/capture.zst";
  const Written w = write_capture(path);
  CapIn *in = cap_in_open(path.c_str());
  ASSERT_NE(in, nullptr);
  CapHdr h;
  ASSERT_EQ(cap_in_next(in, &h), 1);  // meta, not read
  ASSERT_EQ(cap_in_next(in, &h), 1);
  ASSERT_EQ(h.type, CAP_MEM);
  u64 head[2];
  cap_in_read(in, head, sizeof head);  // the memory itself left
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_ZERO);
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_GPUMEM);
  u8 first[10];
  cap_in_read(in, first, sizeof first);
  EXPECT_EQ(0, memcmp(first, w.streamed.data(), sizeof first));
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_FINISH);
  EXPECT_EQ(cap_in_next(in, &h), 0);
  cap_in_close(in);
}

// The file is one Zstandard frame whose content is the records: 16-byte little-endian headers
// and their payloads, the end record last.
TEST(CapIo, TheFileIsOneFrameOfHeadersAndPayloads) {
  const std::string path = test_dir("cap_io_frame") + "/capture.zst";
  CapOut *o = cap_out_open(path.c_str());
  const CapMeta meta = {CAP_MAGIC, CAP_VERSION, 1, 0, 0, 1, 0, 2, 3};
  cap_out(o, CAP_META, &meta, sizeof meta, nullptr, 0);
  cap_out_close(o);
  const std::vector<u8> z = file_bytes(path);
  ASSERT_EQ(ZSTD_findFrameCompressedSize(z.data(), z.size()), z.size());
  std::vector<u8> raw(4096);
  const size_t n = ZSTD_decompress(raw.data(), raw.size(), z.data(), z.size());
  ASSERT_FALSE(ZSTD_isError(n));
  ASSERT_EQ(n, 16 + 64 + 16u);
  const u8 meta_hdr[16] = {1, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(raw.data(), meta_hdr, 16));
  EXPECT_EQ(0, memcmp(raw.data() + 16, "KZVBCAP1", 8));
  const u8 end_hdr[16] = {17};
  EXPECT_EQ(0, memcmp(raw.data() + 80, end_hdr, 16));
}

// Any valid stream is read: here the records split over two frames, each written on its own.
TEST(CapIo, AStreamOfTwoFramesIsRead) {
  const std::string path = test_dir("cap_io_two") + "/capture.zst";
  std::vector<u8> raw;
  auto rec = [&](u32 type, const std::vector<u8> &payload) {
    const CapHdr h = {type, 0, payload.size()};
    raw.insert(raw.end(), reinterpret_cast<const u8 *>(&h), reinterpret_cast<const u8 *>(&h) + sizeof h);
    raw.insert(raw.end(), payload.begin(), payload.end());
  };
  rec(CAP_FRAME, std::vector<u8>(8, 7));
  rec(CAP_FINISH, {});
  const size_t cut = 30;  // inside the first record's payload
  rec(CAP_END, {});
  std::vector<u8> file;
  for (const auto &[from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, raw.size()}}) {
    std::vector<u8> z(ZSTD_compressBound(to - from));
    const size_t zn = ZSTD_compress(z.data(), z.size(), raw.data() + from, to - from, 3);
    ASSERT_FALSE(ZSTD_isError(zn));
    file.insert(file.end(), z.begin(), z.begin() + (long)zn);
  }
  put_file(path, file);
  CapIn *in = cap_in_open(path.c_str());
  ASSERT_NE(in, nullptr);
  CapHdr h;
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_FRAME);
  u64 v = 0;
  cap_in_read(in, &v, 8);
  EXPECT_EQ(v, 0x0707070707070707ull);
  ASSERT_EQ(cap_in_next(in, &h), 1);
  EXPECT_EQ(h.type, CAP_FINISH);
  EXPECT_EQ(cap_in_next(in, &h), 0);
  cap_in_close(in);
}

TEST(CapIo, AMissingFileIsNoReader) { EXPECT_EQ(cap_in_open((test_dir("cap_io_missing") + "/none.zst").c_str()), nullptr); }

// Damaged files and wrong reads: each ends the run (exit 70) with its own message.
struct Damage {
  const char *name;
  // Makes the file at path (from a good capture written there first).
  void (*damage)(const std::string &path);
  // What the reader does: 0 reads every record to the end, 1 reads past a record's payload.
  int read;
  const char *message;
};

void keep(const std::string &) {}

void cut_half(const std::string &path) {
  std::vector<u8> b = file_bytes(path);
  b.resize(b.size() / 2);
  put_file(path, b);
}

void cut_tail(const std::string &path) {
  std::vector<u8> b = file_bytes(path);
  b.resize(b.size() - 3);
  put_file(path, b);
}

void empty(const std::string &path) { put_file(path, {}); }

void garbage(const std::string &path) { put_file(path, pattern(5000, 3)); }

// Complete frames, but the records stop without the end record, or inside one.
void recompress(const std::string &path, size_t drop) {
  const std::vector<u8> z = file_bytes(path);
  std::vector<u8> raw(8 * 1024 * 1024);
  const size_t n = ZSTD_decompress(raw.data(), raw.size(), z.data(), z.size());
  ASSERT_FALSE(ZSTD_isError(n));
  std::vector<u8> out(ZSTD_compressBound(n));
  const size_t zn = ZSTD_compress(out.data(), out.size(), raw.data(), n - drop, 1);
  out.resize(zn);
  put_file(path, out);
}
void no_end(const std::string &path) { recompress(path, sizeof(CapHdr)); }
void inside_record(const std::string &path) { recompress(path, sizeof(CapHdr) + 1000); }
void inside_header(const std::string &path) { recompress(path, sizeof(CapHdr) + 4); }

// The sizes of the captures written by write_capture: the streamed record's payload is 100000.
const Damage kDamage[] = {
    {"cut in half", cut_half, 0, "cap: capture cut short (its compressed stream is unfinished)"},
    {"last bytes missing", cut_tail, 0, "cap: capture cut short (its compressed stream is unfinished)"},
    {"empty file", empty, 0, "cap: capture cut short (its compressed stream is unfinished)"},
    {"not zstd", garbage, 0, "cap: zstd: Unknown frame descriptor"},
    {"no end record", no_end, 0, "cap: capture cut short (no end record)"},
    {"ends inside a record", inside_record, 0, "cap: capture ends inside a record"},
    {"ends inside a header", inside_header, 0, "cap: capture ends inside a record"},
    {"read past a payload", keep, 1, "cap: short record (65 bytes wanted)"},
};

class CapIoDamage : public testing::TestWithParam<Damage> {};

TEST_P(CapIoDamage, EndsWithItsMessage) {
  const Damage &d = GetParam();
  const std::string path = test_dir("cap_io_damage") + "/capture.zst";
  write_capture(path);
  d.damage(path);
  const ChildResult r = run_in_child([&] {
    CapIn *in = cap_in_open(path.c_str());
    if (!in) _exit(3);
    CapHdr h;
    if (d.read == 1) {
      if (cap_in_next(in, &h) != 1) _exit(4);
      u8 buf[65];
      cap_in_read(in, buf, sizeof buf);  // the meta record holds 64
      _exit(5);
    }
    while (cap_in_next(in, &h)) {
    }
    _exit(6);
  });
  EXPECT_EQ(r.exit_code, 70) << d.name << ": " << r.output;
  EXPECT_NE(r.output.find(d.message), std::string::npos) << d.name << ": " << r.output;
}

INSTANTIATE_TEST_SUITE_P(Files, CapIoDamage, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<Damage> &i) {
                           std::string n;
                           for (const char *c = i.param.name; *c; c++) n += isalnum((unsigned char)*c) ? *c : '_';
                           return n;
                         });

TEST(CapIo, AnUnwritablePathIsNamed) {
  const std::string path = test_dir("cap_io_unwritable") + "/no/such/folder/capture.zst";
  const ChildResult r = run_in_child([&] { (void)cap_out_open(path.c_str()); });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_NE(r.output.find("cap: cannot write " + path), std::string::npos) << r.output;
}

}  // namespace
