// The .zj package adapter: which snapshot it takes as the game, the rows it lists, reads through
// the reader, and the decoder contexts of threads that end.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/fs/zj.h"
#include "sdk/fs/zj_adapter_int.h"
#include "tests/support/child.h"

namespace {

// Packages opened here are closed again (the front end keeps its own for the process).
using PackPtr = std::unique_ptr<ZjPack, void (*)(ZjPack *)>;

std::string pkg(const std::string &name) { return std::string(KZV_ZJ_TABLE_DIR) + "/adapter-" + name + ".zj"; }

const PackEntry *row(ZjPack *p, int part, const char *name) {
  const PackEntry *rows = nullptr;
  size_t n = zj_entries(p, part, &rows);
  for (size_t i = 0; i < n; ++i) {
    if (strcmp(rows[i].name, name) == 0) return &rows[i];
  }
  return nullptr;
}

std::string read_row(ZjPack *p, const PackEntry *e) {
  std::string s(e->size, '\0');
  return zj_read_at(p, e, 0, s.data(), e->size) ? s : "(read failed)";
}

struct Choice {
  const char *package;
  const char *main;  // the chosen snapshot's exefs/main
  size_t romfs_rows;
};

TEST(ZjAdapter, TakesTheNewestGameSnapshotAndListsItsParts) {
  const Choice cases[] = {
      {"update", "main update", 2},  // an update of a higher version than the base
      {"dlc_highest", "main base", 2},  // a DLC is never the game, whatever its version
      {"equal", "main second", 2},  // equal versions: the later one in table order
      {"no_romfs", "main bare", 0},  // no romfs folder: no romfs rows, and no error
  };
  for (const Choice &c : cases) {
    PackPtr owner(zj_open(pkg(c.package).c_str()), zj_test_close);
    ZjPack *p = owner.get();
    ASSERT_NE(p, nullptr) << c.package;
    const PackEntry *rows = nullptr;
    ASSERT_EQ(zj_entries(p, PACK_EXEFS, &rows), 2u) << c.package;
    EXPECT_STREQ(rows[0].name, "main");
    EXPECT_STREQ(rows[1].name, "sdk");
    EXPECT_EQ(rows[0].kind, PACK_READ);
    EXPECT_EQ(read_row(p, rows), c.main) << c.package;
    EXPECT_EQ(zj_entries(p, PACK_ROMFS, &rows), c.romfs_rows) << c.package;
    if (c.romfs_rows) {
      EXPECT_STREQ(rows[0].name, "Data/big.bin");  // sorted, with the folder in the name
      EXPECT_STREQ(rows[1].name, "tag.txt");
    }
  }
}

TEST(ZjAdapter, ReadsAnyRangeOfACompressedFile) {
  PackPtr owner(zj_open(pkg("update").c_str()), zj_test_close);
  ZjPack *p = owner.get();
  ASSERT_NE(p, nullptr);
  const PackEntry *big = row(p, PACK_ROMFS, "Data/big.bin");
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->size, 1u << 20);
  std::vector<u8> buf(4096);
  for (u64 at : {0ull, 1ull, 65535ull, 700001ull, (1ull << 20) - 4096}) {
    ASSERT_EQ(zj_read_at(p, big, at, buf.data(), buf.size()), 1) << at;
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], (u8)((at + i) % 256)) << at + i;
  }
}

TEST(ZjAdapter, AFileThatOnlyLooksLikeAPackageIsRefusedWithTheStep) {
  std::string fake = pkg("fake");
  EXPECT_EQ(zj_is(fake.c_str()), 1);
  EXPECT_EQ(zj_is((std::string(KZV_ZJ_TABLE_DIR) + "/table.tsv").c_str()), 0);
  EXPECT_EQ(zj_is(nullptr), 0);
  ChildResult r = run_in_child([&] { printf("pack %p\n", (void *)zj_open(fake.c_str())); });
  EXPECT_NE(r.output.find("pack (nil)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ZJ " + fake + ": open failed: "), std::string::npos) << r.output;
}

// Guest threads come and go: a decoder context kept for every thread that ever read a
// compressed block would grow without end.
TEST(ZjAdapter, DecoderContextsEndWithTheirThreads) {
  PackPtr owner(zj_open(pkg("update").c_str()), zj_test_close);
  ZjPack *p = owner.get();
  ASSERT_NE(p, nullptr);
  const PackEntry *big = row(p, PACK_ROMFS, "Data/big.bin");
  ASSERT_NE(big, nullptr);
  int before = zj_live_contexts();
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<u8> buf(1024);
      ok[t] = zj_read_at(p, big, (u64)t * 1024, buf.data(), buf.size()) && zj_live_contexts() > before;
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
  EXPECT_EQ(zj_live_contexts(), before);
}

}  // namespace

namespace {

// Every regular file under root by its path relative to root, with its bytes.
std::map<std::string, std::string> files_under(const std::string &root) {
  std::map<std::string, std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[std::filesystem::relative(e.path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

// The title packed by the independent writer comes back whole through kzv --unpack, its zstd
// blocks included.
TEST(ZjAdapter, UnpackGivesBackTheTitleItWasPackedFrom) {
  std::string out = test_dir("zj-unpack-title");
  ChildResult r = run_kzv({"--unpack", std::string(KZV_TITLE_DIR) + "/title.zj", out});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *part : {"exefs", "romfs"}) {
    std::map<std::string, std::string> want = files_under(std::string(KZV_TITLE_DIR) + "/" + part);
    EXPECT_GT(want.size(), 3u) << part;
    EXPECT_TRUE(files_under(out + "/" + part) == want) << part;
  }
}

}  // namespace
