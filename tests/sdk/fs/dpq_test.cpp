// The DPQ reader on packages from the writer: good ones read back byte for byte, damaged ones
// (one field changed) are refused with one log line naming the first problem.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/plat_fs.h"
#include "sdk/fs/dpq.h"
#include "sdk/fs/dpq_int.h"
#include "tests/sdk/fs/dpq_test_util.h"

using namespace dpqt;

namespace {

using Files = std::vector<dpqw::File>;

// Opens the package written under this name; the log lines it gave.
Dpq *open_logged(const std::string &path, std::string *log) {
  testing::internal::CaptureStderr();
  Dpq *p = dpq_open(path.c_str());
  *log = testing::internal::GetCapturedStderr();
  return p;
}

std::string read_row(Dpq *p, const PackEntry &row) {
  void *b = dpq_read(p, &row);
  if (!b) return "<NULL>";
  std::string s((const char *)b, row.size);
  free(b);
  return s;
}

// A zstd row read piece by piece, as the extractor reads it; "<NULL>" when the read failed.
std::string read_row_pieces(Dpq *p, const PackEntry &row, size_t *pieces = nullptr) {
  struct Got {
    std::string bytes;
    size_t pieces = 0;
  } got;
  bool ok = dpq_read_pieces(p, &row, [](void *ctx, const void *d, size_t n) {
    Got *g = (Got *)ctx;
    EXPECT_LE(n, 8u << 20);
    g->bytes.append((const char *)d, n);
    ++g->pieces;
    return true;
  }, &got);
  if (pieces) *pieces = got.pieces;
  return ok ? got.bytes : "<NULL>";
}

const PackEntry *find(Dpq *p, int part, const std::string &name) {
  const PackEntry *rows;
  size_t n = dpq_entries(p, part, &rows);
  for (size_t i = 0; i < n; ++i) {
    if (name == rows[i].name) return &rows[i];
  }
  return nullptr;
}

TEST(Dpq, ReadsBackEveryFileSortedByName) {
  Files files = sample_files();
  dpqw::Options opt;
  opt.title = 0x0100ABCD00010000ull;
  opt.version = 65536;
  std::string path = write_file("good.dpq", dpqw::build(files, opt));
  std::string log;
  Dpq *p = open_logged(path, &log);
  ASSERT_NE(p, nullptr) << log;
  EXPECT_EQ(log, "[host] DPQ " + path + ": title 0100abcd00010000 v65536, 2 exefs and 6 romfs files\n");
  const char *expect_romfs[] = {"Movie/intro.bin", "Movie/outro.bin", "data/a.bin", "data/empty", "data/z0", "top.txt"};
  const PackEntry *rows;
  ASSERT_EQ(dpq_entries(p, PACK_ROMFS, &rows), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(rows[i].name, expect_romfs[i]);
  for (const dpqw::File &f : files) {
    const PackEntry *row = find(p, f.part, f.path);
    ASSERT_NE(row, nullptr) << f.path;
    EXPECT_EQ(row->kind, f.codec == dpqw::ZSTD ? PACK_WHOLE : PACK_RAW) << f.path;
    EXPECT_EQ(row->size, f.bytes.size()) << f.path;
    EXPECT_EQ(row->id, 0u);
    if (f.codec == dpqw::RAW) EXPECT_EQ(row->stored, row->size);
    EXPECT_EQ(read_row(p, *row), f.bytes) << f.path;
  }
  EXPECT_NE(dpq_file(p), nullptr);
}

// Rows of more than one 8 MiB piece, raw and zstd, read whole.
TEST(Dpq, ReadsRowsLongerThanOnePiece) {
  std::string big = noise((9u << 20) + 123, 7);
  Files files = {{1, "big.raw", big}, {1, "big.zst", big, dpqw::ZSTD}};
  Dpq *p = dpq_open(write_file("big.dpq", dpqw::build(files)).c_str());
  ASSERT_NE(p, nullptr);
  const PackEntry *z = find(p, PACK_ROMFS, "big.zst");
  ASSERT_NE(z, nullptr);
  EXPECT_GT(z->stored, 8u << 20);  // noise does not compress: the frame spans two pieces
  EXPECT_TRUE(read_row(p, *z) == big);
  EXPECT_TRUE(read_row(p, *find(p, PACK_ROMFS, "big.raw")) == big);
  size_t pieces = 0;
  EXPECT_TRUE(read_row_pieces(p, *z, &pieces) == big);
  EXPECT_EQ(pieces, 2u);
  // A taker that refuses the first piece ends the read; the row is not blamed for it.
  testing::internal::CaptureStderr();
  int calls = 0;
  EXPECT_FALSE(dpq_read_pieces(p, z, [](void *n, const void *, size_t) { return ++*(int *)n > 1; }, &calls));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls, 1);
}

TEST(Dpq, UsesTheTreesOfTheLastTitleRecord) {
  dpqw::Options opt;
  opt.extra_titles = 1;  // the first record's roots point nowhere: using it would fail
  opt.title = 0x0100000000022000ull;
  opt.version = 3;
  std::string path = write_file("two-titles.dpq", dpqw::build(sample_files(), opt));
  std::string log;
  ASSERT_NE(open_logged(path, &log), nullptr) << log;
  EXPECT_NE(log.find("title 0100000000022000 v3, 2 exefs and 6 romfs files"), std::string::npos) << log;
}

TEST(Dpq, AcceptsDepth63AndRefusesDepth64) {
  for (int depth : {63, 64}) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += "d/";
    std::string path = write_file("depth" + std::to_string(depth) + ".dpq", dpqw::build({{1, p + "leaf", "x"}}));
    std::string log;
    Dpq *pkg = open_logged(path, &log);
    if (depth == 63) {
      ASSERT_NE(pkg, nullptr) << log;
      EXPECT_NE(find(pkg, PACK_ROMFS, p + "leaf"), nullptr);
    } else {
      EXPECT_EQ(pkg, nullptr);
      EXPECT_EQ(log, "[host] DPQ " + path + ": bad directory\n");
    }
  }
}

// n bytes of path: components of 255 bytes, the last one shorter when n asks for it.
std::string path_of(size_t n, char c = 'n') {
  std::string p;
  while (n - p.size() > 256) p += std::string(255, c) + "/";
  return p + std::string(n - p.size() == 256 ? 254 : n - p.size(), c) + (n - p.size() == 256 ? "/x" : "");
}

// Names of up to 255 bytes and paths of up to 4095 bytes; one byte more is refused.
TEST(Dpq, BoundsNamesAndPaths) {
  ASSERT_EQ(path_of(4095).size(), 4095u);
  ASSERT_EQ(path_of(4096).size(), 4096u);
  struct Case {
    const char *what;
    std::string path;
    const char *err;  // nullptr: accepted
  } cases[] = {
      {"name of 255 bytes", std::string(255, 'a'), nullptr},
      {"name of 256 bytes", std::string(256, 'a'), "bad name"},
      {"folder name of 256 bytes", std::string(256, 'a') + "/b", "bad name"},
      {"path of 4095 bytes", path_of(4095), nullptr},
      {"path of 4096 bytes", path_of(4096), "path longer than 4095 bytes"},
      {"folder path of 4096 bytes", path_of(4096) + "/x", "path longer than 4095 bytes"},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string path = write_file("bounds" + std::to_string(i++) + ".dpq", dpqw::build({{1, c.path, "x"}}));
    std::string log;
    Dpq *pkg = open_logged(path, &log);
    if (!c.err) {
      ASSERT_NE(pkg, nullptr) << c.what << log;
      EXPECT_NE(find(pkg, PACK_ROMFS, c.path), nullptr) << c.what;
    } else {
      EXPECT_EQ(pkg, nullptr) << c.what;
      EXPECT_EQ(log, "[host] DPQ " + path + ": " + c.err + "\n") << c.what;
    }
  }
}

// Files deep in long folders with short names of their own: the table of contents stays small
// while their paths grow. Past 1 MiB of paths (more than 16 bytes per byte of this small table
// of contents) the package is refused.
TEST(Dpq, BoundsThePathsOfAllFilesTogether) {
  std::string deep = path_of(3839) + "/";  // 3840 bytes, 15 folders
  for (int n : {200, 400}) {
    Files files;
    for (int i = 0; i < n; ++i) files.push_back({1, deep + "f" + std::to_string(1000 + i), "x"});
    std::vector<uint8_t> b = dpqw::build(files);
    std::string path = write_file("paths" + std::to_string(n) + ".dpq", b);
    std::string log;
    Dpq *pkg = open_logged(path, &log);
    if (n == 200) {
      ASSERT_NE(pkg, nullptr) << log;
      const PackEntry *rows;
      EXPECT_EQ(dpq_entries(pkg, PACK_ROMFS, &rows), 200u);
    } else {
      ASSERT_LT(b.size() * 16, 1000000u);  // the cap is the 1 MiB floor here
      EXPECT_EQ(pkg, nullptr);
      EXPECT_EQ(log, "[host] DPQ " + path + ": paths too long in total for the size of the table of contents\n");
    }
  }
}

TEST(Dpq, OpensAPathOnceAndKeepsIt) {
  std::string path = write_file("twice.dpq", dpqw::build(sample_files()));
  Dpq *a = dpq_open(path.c_str());
  ASSERT_NE(a, nullptr);
  write_file("twice.dpq", {'n', 'o', 'p', 'e'});  // a second read of the file would fail now
  std::string log;
  EXPECT_EQ(open_logged(path, &log), a);
  EXPECT_EQ(log, "");
  EXPECT_EQ(read_row(a, *find(a, PACK_EXEFS, "main")), "<NULL>");  // the raw bytes are gone with the file
}

TEST(Dpq, RecognisesOnlyItsMagic) {
  std::string good = write_file("is-good.dpq", dpqw::build(sample_files()));
  std::string bad = write_file("is-bad.dpq", {'D', 'P', 'Q', 2, 0, 0, 0, 0});
  std::string shortf = write_file("is-short.dpq", {'D', 'P', 'Q'});
  EXPECT_TRUE(dpq_is(good.c_str()));
  EXPECT_FALSE(dpq_is(bad.c_str()));
  EXPECT_FALSE(dpq_is(shortf.c_str()));
  EXPECT_FALSE(dpq_is((good + ".missing").c_str()));
  EXPECT_FALSE(dpq_is(nullptr));
  std::string log;
  EXPECT_EQ(open_logged(good + ".missing", &log), nullptr);
  EXPECT_EQ(log, "[host] DPQ " + good + ".missing: cannot open\n");
}

// zstd rows whose stored bytes do not decode to exactly one frame of exactly size bytes.
TEST(Dpq, RefusesZstdRowsThatDoNotDecodeToTheirSize) {
  std::string a = noise(300, 11), b = noise(200, 12);
  std::string fa = dpqw::zstd_frame(a), ua = dpqw::zstd_frame_unsized(a);
  struct Case {
    const char *name;
    std::string bytes, stored;
    uint64_t size;  // the size field when not the bytes' size
    bool ok;
  } cases[] = {
      {"sized", a, fa, 0, true},
      {"unsized", a, ua, 0, true},
      {"two-frames", a + b, fa + dpqw::zstd_frame(b), 0, false},
      {"short-output", a + b, fa, 0, false},
      {"long-output", a, dpqw::zstd_frame(a + b), 0, false},
      {"unsized-short", a + b, ua, 0, false},
      {"unsized-long", b, ua, 0, false},
      {"unsized-huge", a, ua, 1ull << 46, false},  // no buffer of that size may be asked for
      {"sized-huge", a, fa, 1ull << 46, false},
      {"cut-frame", a, fa.substr(0, fa.size() - 3), 0, false},
      {"trailing-zero", a, fa + std::string(1, '\0'), 0, false},
      {"not-zstd", a, std::string(40, 'q'), 0, false},
  };
  int i = 0;
  for (const Case &c : cases) {
    dpqw::File f{1, c.name, c.bytes, dpqw::ZSTD, c.stored, true};
    dpqw::Layout l;
    std::vector<uint8_t> pkg = dpqw::build({f}, {}, &l);
    if (c.size) put64(pkg, l.files + 8, c.size);
    std::string path = write_file("zstd" + std::to_string(i++) + ".dpq", pkg);
    Dpq *p = dpq_open(path.c_str());
    ASSERT_NE(p, nullptr) << c.name;
    const PackEntry *row = find(p, PACK_ROMFS, c.name);
    ASSERT_NE(row, nullptr);
    for (bool pieces : {false, true}) {
      testing::internal::CaptureStderr();
      std::string got = pieces ? read_row_pieces(p, *row) : read_row(p, *row);
      std::string log = testing::internal::GetCapturedStderr();
      if (c.ok) {
        EXPECT_EQ(got, c.bytes) << c.name << pieces;
        EXPECT_EQ(log, "") << c.name << pieces;
      } else {
        EXPECT_EQ(got, "<NULL>") << c.name << pieces;
        EXPECT_EQ(log, "[host] DPQ " + path + ": cannot decompress " + c.name + "\n") << pieces;
      }
    }
  }
}

struct Damage {
  const char *what;
  std::function<void(std::vector<uint8_t> &, const dpqw::Layout &, const Files &)> mutate;
  const char *err;
};

// Sets the name of the file record at rec to text (written over its first bytes in the pool).
void rename_file(std::vector<uint8_t> &b, const dpqw::Layout &l, uint64_t rec, const std::string &text) {
  memcpy(&b[l.pool + get32(b, rec)], text.data(), text.size());
  put32(b, rec + 4, (uint32_t)text.size());
}

const Damage kDamage[] = {
    {"header magic", [](auto &b, auto &, auto &) { b[3] = 2; }, "no DPQ magic"},
    {"toc offset past the end", [](auto &b, auto &, auto &) { put32(b, 8, (uint32_t)b.size() - 20); }, "no TOC"},
    {"toc magic", [](auto &b, auto &l, auto &) { b[l.toc] = 'X'; }, "no TOC"},
    {"no title", [](auto &b, auto &l, auto &) { put32(b, l.toc + 4, 0); }, "table of contents out of range"},
    {"4097 titles", [](auto &b, auto &l, auto &) { put32(b, l.toc + 4, 4097); }, "table of contents out of range"},
    {"nd over 256 Mi", [](auto &b, auto &l, auto &) { put64(b, l.toc + 8, 0x10000001); }, "table of contents out of range"},
    {"nf past the pool", [](auto &b, auto &l, auto &) { put64(b, l.toc + 16, l.nf + 1000); }, "table of contents out of range"},
    {"pool end over 256 Mi", [](auto &b, auto &l, auto &) { put64(b, l.toc + 32, 0x10000000); }, "table of contents out of range"},
    {"pool size wraps", [](auto &b, auto &l, auto &) { put64(b, l.toc + 32, ~0ull - 8); }, "table of contents out of range"},
    {"block past the end", [](auto &b, auto &l, auto &) { put64(b, l.toc + 32, b.size() - l.pool + 1); }, "table of contents out of range"},
    {"exefs root out of range", [](auto &b, auto &l, auto &) { put32(b, l.titles + 12, (uint32_t)l.nd); }, "bad directory"},
    {"child list out of range", [](auto &b, auto &l, auto &) { put32(b, l.dirs + 24 * l.dir.at("romfs") + 12, 1000); }, "child list out of range"},
    {"child count wraps", [](auto &b, auto &l, auto &) { put32(b, l.dirs + 24 * l.dir.at("romfs") + 8, 0xFFFFFFFF); }, "child list out of range"},
    {"file index out of range", [](auto &b, auto &l, auto &) { put32(b, l.children, (uint32_t)(l.nd + l.nf)); }, "file index out of range"},
    {"empty name", [](auto &b, auto &l, auto &f) { put32(b, file_rec(l, f, "romfs/top.txt") + 4, 0); }, "bad name"},
    {"name with '/'", [](auto &b, auto &l, auto &f) { rename_file(b, l, file_rec(l, f, "romfs/top.txt"), "t/p"); }, "bad name"},
    {"name '.'", [](auto &b, auto &l, auto &f) { rename_file(b, l, file_rec(l, f, "romfs/top.txt"), "."); }, "bad name"},
    {"name '..'", [](auto &b, auto &l, auto &f) { rename_file(b, l, file_rec(l, f, "romfs/top.txt"), ".."); }, "bad name"},
    {"name with '\\'", [](auto &b, auto &l, auto &f) { rename_file(b, l, file_rec(l, f, "romfs/top.txt"), "..\\x"); }, "bad name"},
    {"name with NUL", [](auto &b, auto &l, auto &f) { rename_file(b, l, file_rec(l, f, "romfs/top.txt"), std::string("a\0b", 3)); }, "bad name"},
    {"directory named '..'", [](auto &b, auto &l, auto &) {
       uint64_t rec = l.dirs + 24 * l.dir.at("romfs/Movie");
       memcpy(&b[l.pool + get32(b, rec)], "..", 2);
       put32(b, rec + 4, 2);
     }, "bad name"},
    {"name past the pool", [](auto &b, auto &l, auto &f) { put32(b, file_rec(l, f, "romfs/top.txt"), (uint32_t)(b.size() - l.pool - 2)); }, "bad name"},
    {"unknown codec", [](auto &b, auto &l, auto &f) { b[file_rec(l, f, "romfs/top.txt") + 64] = 2; }, "unknown codec"},
    {"raw stored unlike size", [](auto &b, auto &l, auto &f) { put64(b, file_rec(l, f, "romfs/top.txt") + 24, 3); }, "raw file with a stored size unlike its size"},
    {"offset past the end", [](auto &b, auto &l, auto &f) { put64(b, file_rec(l, f, "romfs/Movie/intro.bin") + 16, b.size() + 1); }, "file past the end"},
    {"stored past the end", [](auto &b, auto &l, auto &f) { put64(b, file_rec(l, f, "romfs/Movie/intro.bin") + 24, b.size()); }, "file past the end"},
    // offset + stored wraps to a small number: only a sum without overflow catches it.
    {"offset + stored wraps", [](auto &b, auto &l, auto &f) { put64(b, file_rec(l, f, "romfs/Movie/intro.bin") + 24, ~0ull - 7); }, "file past the end"},
    // romfs lists its Movie folder twice: one directory with two parents.
    {"directory reached twice", [](auto &b, auto &l, auto &) {
       uint64_t rec = l.dirs + 24 * l.dir.at("romfs");
       uint32_t first = get32(b, rec + 8);
       put32(b, l.children + 4 * (first + 1), l.dir.at("romfs/Movie"));
     }, "directory reached twice (the directories form no tree)"},
    // Movie lists intro.bin in place of outro.bin: one file record reached twice by one folder.
    {"file listed twice", [](auto &b, auto &l, auto &) {
       uint64_t rec = l.dirs + 24 * l.dir.at("romfs/Movie");
       uint32_t first = get32(b, rec + 8);
       put32(b, l.children + 4 * (first + 1), get32(b, l.children + 4 * first));
     }, "file reached twice"},
    // data lists top.txt in place of a.bin: the romfs folder lists it too.
    {"file in two folders", [](auto &b, auto &l, auto &) {
       uint64_t data = l.dirs + 24 * l.dir.at("romfs/data"), root = l.dirs + 24 * l.dir.at("romfs");
       uint32_t top = get32(b, l.children + 4 * (get32(b, root + 8) + get32(b, root + 12) - 1));
       put32(b, l.children + 4 * get32(b, data + 8), top);
     }, "file reached twice"},
    // Two file records named alike in one folder.
    {"two files with one path", [](auto &b, auto &l, auto &f) {
       rename_file(b, l, file_rec(l, f, "romfs/Movie/outro.bin"), "intro.bin");
     }, "two files with the same path"},
    // Movie lists romfs: a loop.
    {"directory loop", [](auto &b, auto &l, auto &) {
       uint64_t rec = l.dirs + 24 * l.dir.at("romfs/Movie");
       put32(b, l.children + 4 * get32(b, rec + 8), l.dir.at("romfs"));
     }, "directory reached twice (the directories form no tree)"},
};

TEST(Dpq, RefusesDamagedPackagesWithTheFirstProblem) {
  int i = 0;
  for (const Damage &d : kDamage) {
    Files files = sample_files();
    dpqw::Layout l;
    std::vector<uint8_t> b = dpqw::build(files, {}, &l);
    d.mutate(b, l, files);
    std::string path = write_file("damage" + std::to_string(i++) + ".dpq", b);
    std::string log;
    EXPECT_EQ(open_logged(path, &log), nullptr) << d.what;
    EXPECT_EQ(log, "[host] DPQ " + path + ": " + d.err + "\n") << d.what;
  }
}

// Every directory lists the next one twice: a tree walk would visit 2^60 paths.
TEST(Dpq, RefusesADirectoryGraphWithoutWalkingIt) {
  // romfs/f, romfs/d0/f, romfs/d0/d1/f, ...: each folder lists its subfolder, then its file f.
  Files files;
  std::string prefix;
  for (int i = 0; i <= 60; ++i) {
    files.push_back({1, prefix + "f", "f"});
    prefix += "d" + std::to_string(i) + "/";
  }
  dpqw::Layout l;
  std::vector<uint8_t> b = dpqw::build(files, {}, &l);
  std::string at = "romfs";
  for (int i = 0; i < 60; ++i) {
    std::string next = at + "/d" + std::to_string(i);
    uint64_t rec = l.dirs + 24 * l.dir.at(at);
    ASSERT_EQ(get32(b, rec + 12), 2u);
    put32(b, l.children + 4 * (get32(b, rec + 8) + 1), l.dir.at(next));  // f becomes the subfolder again
    at = next;
  }
  std::string path = write_file("graph.dpq", b);
  std::string log;
  EXPECT_EQ(open_logged(path, &log), nullptr);
  EXPECT_EQ(log, "[host] DPQ " + path + ": directory reached twice (the directories form no tree)\n");
}

// The in-memory walk takes the same checks without a file.
TEST(Dpq, WalksABlockInMemory) {
  Files files = sample_files();
  dpqw::Layout l;
  std::vector<uint8_t> b = dpqw::build(files, {}, &l);
  u64 toc = 0;
  ASSERT_EQ(dpq_check_header(b.data(), b.size(), &toc), nullptr);
  DpqHead h{};
  h.toc = toc;
  ASSERT_EQ(dpq_check_toc(b.data() + toc, b.size() - toc, b.size(), &h), nullptr);
  DpqTrees t{};
  ASSERT_EQ(dpq_walk_block(b.data() + toc, &h, b.size(), &t), nullptr);
  EXPECT_EQ(t.count[PACK_EXEFS], 2u);
  EXPECT_EQ(t.count[PACK_ROMFS], 6u);
  EXPECT_STREQ(t.part[PACK_EXEFS][0].name, "main");
  dpq_trees_free(&t);
  EXPECT_STREQ(dpq_check_header(b.data(), 11, &toc), "no DPQ magic");
  EXPECT_STREQ(dpq_check_toc(b.data() + toc, 47, b.size(), &h), "no TOC");
}

}  // namespace
