// The game data mount: the path rule, mounting, opening, reading, sizes, handles, entry types
// and listings, with overlays adding and replacing files.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cpu/hostfn.h"
#include "sdk/fs/romfs_path.h"
#include "tests/sdk/fs/romfs_test_util.h"
#include "tests/support/fatal_case.h"

namespace {

using namespace romfs_test;

// Runs the mount layer from its path rule up to a full handle table and checks exact result codes,
// handle values and log text. The path rule is tested alone from a table; the other tests share a
// fixture that writes six small game files, and the tests that need overlays or larger files add
// them before mount(). Files are then reached through handles, folders through a callback listing.
// Cases that end the process run in a child, where exit code 70 and the printed message are
// checked, so the test process survives.
struct PathCase {
  const char *path;
  const char *rel;  // NULL: refused
};

const PathCase kPaths[] = {
    {"rom:/a/b.bin", "a/b.bin"},  {"rom://a/b.bin", "a/b.bin"}, {"rom:///a/b.bin", "a/b.bin"},
    {"rom:/a", "a"},              {"rom:/a/", "a/"},            {"rom:/a/.b", "a/.b"},
    {"rom:/../main", nullptr},    {"rom://../a", nullptr},      {"rom:/a/../b", nullptr},
    {"rom:/a/./b", nullptr},      {"rom:/a//b", nullptr},       {"rom:/a\\b", nullptr},
    {"rom:/", nullptr},           {"rom://", nullptr},          {"rom:a", nullptr},
    {"ro:/a", nullptr},           {"romx:/a", nullptr},         {"rom:/.", nullptr},
    {"rom:/..", nullptr},         {"ROM:/a", nullptr},          {"rom:/a//", nullptr},
    {"rom:/a/..", nullptr},       {"", nullptr},
};

TEST(RomfsPath, RuleTable) {
  for (const PathCase &c : kPaths) {
    const char *got = romfs_path_relative("rom", c.path);
    if (!c.rel) {
      EXPECT_EQ(got, nullptr) << c.path;
    } else {
      ASSERT_NE(got, nullptr) << c.path;
      EXPECT_STREQ(got, c.rel) << c.path;
      // The result is a pointer into the argument, not a copy, so it lives only as long as the
      // caller's path. The strict upper bound also rules out an empty remainder.
      EXPECT_TRUE(got >= c.path && got < c.path + strlen(c.path)) << "points into the path";
    }
  }
  // With an empty mount name the prefix test has nothing to compare and ":/a" would match, so the
  // name itself must be refused.
  EXPECT_EQ(romfs_path_relative("", ":/a"), nullptr);
  EXPECT_EQ(romfs_path_relative(nullptr, "rom:/a"), nullptr);
  EXPECT_EQ(romfs_path_relative("rom", nullptr), nullptr);
}

class RomfsMount : public RomfsTest {
 protected:
  // "sub" and "sub2" share a prefix on purpose: a lookup or listing that compares without the
  // slash would mix them up. The count of six is relied on in Overrides.
  void SetUp() override {
    RomfsTest::SetUp();
    game("a/b.bin", B("0123456789"));
    game("a/sub/deep/x.txt", B("deep"));
    game("a/sub/y.txt", B("y"));
    game("a/sub2/z.txt", B("z"));
    game("a/zz.txt", B("zz"));
    game("top.txt", B("top"));
  }
  void mount() {
    testing::internal::CaptureStderr();
    u32 rc = romfs_mount("rom");
    // The capture ends before the assertion, so a failed mount does not leave stderr redirected.
    // ASSERT leaves only this helper; the calling test goes on.
    log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0u);
  }
  std::string log;
};

TEST_F(RomfsMount, NamesAndOwnership) {
  // The last name has 34 characters and stands for the length limit; the others fail on their
  // content.
  const char *bad[] = {nullptr, "", "/rom", "a\\b", "a/b", "a:b", ".", "..", "0123456789012345678901234567890123"};
  for (const char *n : bad) EXPECT_EQ(romfs_mount(n), 0xE402u) << (n ? n : "(null)");
  EXPECT_FALSE(romfs_owns("rom:/a")) << "nothing mounted yet";
  mount();
  EXPECT_TRUE(has(log, "fs mount rom: -> RomFS")) << log;
  EXPECT_EQ(romfs_mount("rom"), 0u) << "the same name again";
  EXPECT_TRUE(romfs_owns("rom:/a"));
  EXPECT_TRUE(romfs_owns("rom:a")) << "owned, though the path rule refuses it";
  EXPECT_FALSE(romfs_owns("ROM:/a"));
  EXPECT_FALSE(romfs_owns("romx:/a"));
  EXPECT_FALSE(romfs_owns("ro:/a"));
  u64 h = 0;
  // Ownership looks only at the name and its colon, so an owned path can still break the path
  // rule. It then gets the same code as a missing file.
  EXPECT_EQ(romfs_open(&h, "rom:a", 1), 0x202u);
}

// The three overrides the game calls to set up its data, found by their mangled names.
TEST_F(RomfsMount, Overrides) {
  // Calls an override the way the game does: x0 carries the first argument in and the result out.
  // Each call gets its own Cpu, so no register value leaks from one call to the next.
  auto call = [](const char *name, u64 x0) {
    const RtHostEntry *e = hostfn_override(name);
    // ASSERT cannot be used in a lambda that returns a value, so a missing override is reported
    // here and skipped below.
    EXPECT_NE(e, nullptr) << name;
    Cpu *c = new Cpu();
    c->x[0] = x0;
    if (e) e->fn(c);
    u64 r = c->x[0];
    delete c;
    return r;
  };
  EXPECT_EQ(romfs_file_count(), 0u);
  call("_ZN2vz2fs24InitializeForApplicationEv", 0);
  EXPECT_EQ(romfs_file_count(), 6u) << "the index is built";
  // Starts as all ones so that the 0 checked below must have been written by the override.
  u64 size = ~0ull;
  EXPECT_EQ(call("_ZN2vz2fs22QueryMountRomCacheSizeEPm", (u64)&size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(call("_ZN2vz2fs22QueryMountRomCacheSizeEPm", 0), 0xE402u);
  EXPECT_EQ(call("_ZN2vz2fs8MountRomEPKcPvm", (u64) "../x"), 0xE402u);
  EXPECT_EQ(call("_ZN2vz2fs8MountRomEPKcPvm", (u64) "rom"), 0u);
  EXPECT_TRUE(romfs_owns("rom:/a/b.bin"));
}

TEST_F(RomfsMount, SecondNameIsFatal) {
  // A different second name ends the process, while the same name again just returns 0, as
  // NamesAndOwnership shows.
  ChildResult r = run_in_child([&] {
    (void)romfs_mount("rom");
    (void)romfs_mount("data");
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_TRUE(has(r.output, "second RomFS mount data (rom is mounted)")) << r.output;
}

TEST_F(RomfsMount, OpenReadSizeClose) {
  mount();
  u64 h = 0;
  ASSERT_EQ(romfs_open(&h, "rom:///a/b.bin", 1), 0u);
  EXPECT_TRUE(romfs_handle(h));
  // The low half of a handle is the slot, counted from 1, and the high half is 1. The next open
  // therefore gives 0x100000002.
  EXPECT_EQ(h, 0x100000001ull) << "the lowest free slot";
  i64 size = 0;
  EXPECT_EQ(romfs_size(&size, h), 0u);
  EXPECT_EQ(size, 10);
  char buf[16] = {};
  u64 got = 99;
  // The file has 10 bytes, so a read from offset 3 is cut to 7 although the buffer takes 16.
  EXPECT_EQ(romfs_read(&got, h, 3, buf, sizeof buf), 0u);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(buf, got), "3456789");
  EXPECT_EQ(romfs_read(&got, h, 10, buf, 1), 0u) << "at the very end";
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(romfs_read(&got, h, 11, buf, 1), 0xE402u) << "past the end";
  EXPECT_EQ(romfs_read(&got, h, -1, buf, 1), 0xE402u);
  EXPECT_EQ(romfs_read(nullptr, h, 0, buf, 1), 0xE402u);
  // A null buffer is refused only when bytes are asked for; with length 0 it is accepted.
  EXPECT_EQ(romfs_read(&got, h, 0, nullptr, 1), 0xE402u);
  EXPECT_EQ(romfs_read(&got, h, 0, nullptr, 0), 0u);
  EXPECT_EQ(romfs_size(nullptr, h), 0xE402u);
  u64 h2 = 0;
  ASSERT_EQ(romfs_open(&h2, "rom:/top.txt", 1), 0u);
  EXPECT_EQ(h2, 0x100000002ull);
  romfs_close(h);
  EXPECT_EQ(romfs_read(&got, h, 0, buf, 1), 0xE402u) << "a closed handle";
  EXPECT_EQ(romfs_size(&size, h), 0xE402u);
  ASSERT_EQ(romfs_open(&h, "rom:/a/zz.txt", 1), 0u);
  // Handles carry no generation count: the reused slot gives the very value that was closed above.
  EXPECT_EQ(h, 0x100000001ull) << "the freed slot is taken again";
  romfs_close(h);
  romfs_close(h2);
}

TEST_F(RomfsMount, OpenRefusals) {
  mount();
  u64 h = 0;
  // A wrong mode and a null output pointer share one code, 0x6402; every path that leads to no
  // file gives 0x202.
  EXPECT_EQ(romfs_open(&h, "rom:/a/b.bin", 2), 0x6402u) << "write";
  EXPECT_EQ(romfs_open(&h, "rom:/a/b.bin", 3), 0x6402u) << "read and write";
  EXPECT_EQ(romfs_open(nullptr, "rom:/a/b.bin", 1), 0x6402u);
  // The name of a real file is a prefix of this one, so the lookup must compare whole names.
  EXPECT_EQ(romfs_open(&h, "rom:/a/b.bin.absent", 1), 0x202u);
  EXPECT_EQ(romfs_open(&h, "rom:/../main", 1), 0x202u);
  EXPECT_EQ(romfs_open(&h, "rom://../a/b.bin", 1), 0x202u);
  EXPECT_EQ(romfs_open(&h, "rom:/a", 1), 0x202u) << "a folder";
  // The path rule lets one trailing slash through, so it is the file lookup that has to refuse
  // this.
  EXPECT_EQ(romfs_open(&h, "rom:/a/b.bin/", 1), 0x202u) << "a file with a trailing slash";
}

// A game file that shrinks while open never gives the game a short read.
TEST_F(RomfsMount, ShrunkFileEndsTheProcess) {
  mount();
  u64 h = 0;
  ASSERT_EQ(romfs_open(&h, "rom:/a/b.bin", 1), 0u);
  // The file is cut from 10 to 4 bytes after the open. The read at offset 2 still expects 8 bytes,
  // gets 2 and fails at offset 4, which is the 0x4 in the message.
  ASSERT_EQ(truncate((romfs_path + "/a/b.bin").c_str(), 4), 0);
  ChildResult r = run_in_child([&] {
    char buf[10];
    u64 got = 0;
    (void)romfs_read(&got, h, 2, buf, sizeof buf);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_TRUE(has(r.output, "RomFS read failure at 0x4")) << r.output;
  romfs_close(h);
}

TEST_F(RomfsMount, EntryTypes) {
  mount();
  // Type 0 is a folder and 1 a file; -1 shows that a failed call leaves the output alone. "rom:/"
  // is valid here although the path rule refuses it, and "rom:/a/s" must not match as a prefix of
  // "a/sub".
  struct {
    const char *path;
    u32 rc;
    i32 type;
  } cases[] = {
      {"rom:/a/b.bin", 0, 1}, {"rom://a/sub/deep/x.txt", 0, 1}, {"rom:/a", 0, 0},       {"rom:/a/", 0, 0},
      {"rom:/a/sub", 0, 0},   {"rom:/", 0, 0},                  {"rom:///", 0, 0},     {"rom:/a/s", 0x202, -1},
      {"rom:/b", 0x202, -1},  {"rom:/a/../a", 0x202, -1},       {"ro:/a", 0x202, -1},
  };
  for (auto &c : cases) {
    i32 type = -1;
    EXPECT_EQ(romfs_entry_type(&type, c.path), c.rc) << c.path;
    EXPECT_EQ(type, c.type) << c.path;
  }
  EXPECT_EQ(romfs_entry_type(nullptr, "rom:/a"), 0xE402u);
}

struct Listed {
  std::string name;
  int is_dir;
  u64 size;
  // Lets whole listings be compared at once, order included.
  bool operator==(const Listed &o) const { return name == o.name && is_dir == o.is_dir && size == o.size; }
};

// Collects a listing in callback order. The callback has to be a plain function pointer, so the
// lambda captures nothing and reaches its state through the void pointer.
std::vector<Listed> list(const char *path, u32 *rc, int stop_after = 0) {
  struct Ctx {
    std::vector<Listed> out;
    int stop_after;
  } ctx{{}, stop_after};
  *rc = romfs_list(
      path,
      [](const char *name, int is_dir, u64 size, void *p) {
        Ctx *c = static_cast<Ctx *>(p);
        c->out.push_back({name, is_dir, size});
        // A non-zero return stops the listing after the current entry is stored: with stop_after 2
        // the result has two entries. 0 means no limit.
        return c->stop_after && (int)c->out.size() >= c->stop_after ? 1 : 0;
      },
      &ctx);
  return ctx.out;
}

TEST_F(RomfsMount, ListsLevelsAndAddedFiles) {
  // One replacement and three additions. "replaced" has 8 bytes against the original 10, so the
  // listed size tells which file was measured.
  mod("m", {{"a/sub/added.txt", B("added!")}, {"a/sub/zdir/new.bin", B("n")}, {"newdir/only/f.txt", B("f")},
            {"a/b.bin", B("replaced")}});
  env.set("KZV_MODS", "m");
  mount();
  u32 rc = 1;
  // Each sub-folder once per run (game files, then added files), in name order; a replaced
  // file shows the size the game will read.
  std::vector<Listed> want_a = {{"b.bin", 0, 8}, {"sub", 1, 0}, {"sub2", 1, 0}, {"zz.txt", 0, 2}, {"sub", 1, 0}};
  EXPECT_EQ(list("rom:/a", &rc), want_a);
  EXPECT_EQ(rc, 0u);
  // "added.txt" sorts before "y.txt" but comes after it, because added files form a second run
  // behind the game's own.
  std::vector<Listed> want_sub = {{"deep", 1, 0}, {"y.txt", 0, 1}, {"added.txt", 0, 6}, {"zdir", 1, 0}};
  EXPECT_EQ(list("rom:/a/sub/", &rc), want_sub);
  EXPECT_EQ(rc, 0u);
  std::vector<Listed> want_new = {{"only", 1, 0}};
  EXPECT_EQ(list("rom:/newdir", &rc), want_new) << "a folder only a mod's added files make";
  EXPECT_EQ(rc, 0u);
  std::vector<Listed> want_only = {{"f.txt", 0, 1}};
  EXPECT_EQ(list("rom:/newdir/only", &rc), want_only);
  std::vector<Listed> want_root = {{"a", 1, 0}, {"top.txt", 0, 3}, {"a", 1, 0}, {"newdir", 1, 0}};
  EXPECT_EQ(list("rom:/", &rc), want_root);
  EXPECT_EQ(list("rom:/a", &rc, 2).size(), 2u) << "the callback stops the listing";
  EXPECT_EQ(rc, 0u);
  EXPECT_TRUE(list("rom:/nothing", &rc).empty());
  EXPECT_EQ(rc, 0x202u);
  EXPECT_TRUE(list("rom:/a/b.bin", &rc).empty()) << "a file is no folder";
  EXPECT_EQ(rc, 0x202u);
  list("rom:/a/../a", &rc);
  EXPECT_EQ(rc, 0x202u);
  i32 type = -1;
  EXPECT_EQ(romfs_entry_type(&type, "rom:/newdir/only"), 0u);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(read_all("newdir/only/f.txt"), "f");
  EXPECT_EQ(read_all("a/b.bin"), "replaced");
}

TEST_F(RomfsMount, OverlayChangedAfterStartIsFatal) {
  std::string root = mod("m", {{"a/b.bin", B("replaced")}});
  env.set("KZV_MODS", "m");
  mount();
  ASSERT_EQ(read_all("a/b.bin"), "replaced");
  // Same size, other content, written by replacing the file: the identity differs.
  ASSERT_TRUE(romfsw::write_file(root + "/a/b.bin.new", B("REPLACED")));
  ASSERT_EQ(rename((root + "/a/b.bin.new").c_str(), (root + "/a/b.bin").c_str()), 0);
  // The child works on the mount made by the parent before the swap, so its open compares the new
  // file with what was recorded then.
  ChildResult r = run_in_child([&] {
    u64 h;
    (void)romfs_open(&h, "rom:/a/b.bin", 1);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_TRUE(has(r.output, "RomFS overlay " + root + "/a/b.bin is missing or changed since the start check "
                            "(restart the game)")) << r.output;
  unlink((root + "/a/b.bin").c_str());
  r = run_in_child([&] {
    u64 h;
    (void)romfs_open(&h, "rom:/a/b.bin", 1);
  });
  EXPECT_EQ(r.exit_code, 70) << "a removed overlay file";
  EXPECT_TRUE(has(r.output, "is missing or changed since the start check")) << r.output;
}

TEST_F(RomfsMount, HandleTableHolds65535Files) {
  mount();
  ChildResult r = run_in_child([&] {
    // 65534 slots are taken here and the next open gets the last one, 65535 (0xFFFF). Slot 0 is
    // not handed out, hence 65536 in the message for 65535 files.
    romfs_test_fill_handles(65534);
    u64 h = 0;
    if (romfs_open(&h, "rom:/top.txt", 1) != 0 || h != 0x10000FFFFull) _exit(3);
    printf("last handle ok\n");
    // The next open ends the process, which could lose text still held in the stdio buffer.
    fflush(stdout);
    (void)romfs_open(&h, "rom:/top.txt", 1);
  });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_TRUE(has(r.output, "last handle ok")) << r.output;
  EXPECT_TRUE(has(r.output, "RomFS file handle table full (65536)")) << r.output;
}

TEST_F(RomfsMount, InvalidCloseIsFatal) {
  mount();
  // A slot that was not opened, a slot number one past the last (0x10000), and a wrong high half
  // over a plausible slot.
  for (u64 h : {0x100000001ull, 0x100010000ull, 0x200000001ull}) {
    ChildResult r = run_in_child([&] { romfs_close(h); });
    EXPECT_EQ(r.exit_code, 70);
    char want[80];
    snprintf(want, sizeof want, "RomFS: close of invalid file handle %#llx", (unsigned long long)h);
    EXPECT_TRUE(has(r.output, want)) << r.output;
  }
}

TEST_F(RomfsMount, ManyThreadsReadOneHandle) {
  Bytes big(3 << 20);
  // i * 7 alone repeats every 256 bytes, which would make all 64 KiB blocks equal and hide a read
  // from the wrong offset. The i / 251 term shifts them: byte 0 is 0, byte 65536 is 5.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (u8)(i * 7 + i / 251);
  game("big.bin", big);
  mount();
  u64 h = 0;
  ASSERT_EQ(romfs_open(&h, "rom:/big.bin", 1), 0u);
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      std::vector<u8> buf(1 << 16);
      // Thread t starts at block t and steps four blocks of 64 KiB, so the four threads split the
      // 48 blocks without overlap. The size is a whole number of blocks, so each read must be
      // full.
      for (u64 off = (u64)t << 16; off < big.size(); off += 4 << 16) {
        u64 got = 0;
        u64 h2 = 0;
        if (romfs_open(&h2, "rom:/top.txt", 1) != 0) ++bad;  // slots taken and freed meanwhile
        if (romfs_read(&got, h, (i64)off, buf.data(), buf.size()) != 0 || got != buf.size() ||
            memcmp(buf.data(), big.data() + off, got) != 0)
          ++bad;
        romfs_close(h2);
      }
    });
  }
  // All threads must be done before the shared handle is closed below.
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  romfs_close(h);
}

}  // namespace
