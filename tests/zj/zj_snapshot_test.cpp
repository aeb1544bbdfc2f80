// Snapshot trees at mount (shape, budgets, logical size, identity) and the lookups of a mounted
// reader.
#include "tests/zj/zj_base_image.h"
#include "tests/zj/zj_fixture.h"

namespace zjt {
namespace {

using zj::ErrorCode;

// The tests build small package images in memory, mount them and check either success or the exact
// error code and message. A tree is made with add_dir, add_file and link (type 1 for a directory,
// 2 for a file). Snaps are then added, and finish() completes the image before an archive can be
// made from it. Edits to im.snaps after finish() still reach the mount, since make_archive is
// given the image as well as its bytes. The lookup tests share one mounted tree from a fixture,
// and the last test queries an archive that was never mounted.
zj::Status mount_of(const Image &im, const zj::OpenOptions &o = test_options()) {
  MemSource src(im.bytes);
  zj::Archive a = make_archive(im, src, o);
  return a.mount();
}

// A chain of `depth` nested directories "d" below the root, with one file at the bottom.
Image chain(int depth) {
  Image im;
  uint32_t dir = im.add_dir();
  // The root is depth 0 and each turn goes one level down, so chain(256) has 257 directories and
  // its file sits at "d/d/.../f" below 256 of them. Only directories count towards the limit, or
  // that file would already exceed it.
  for (int i = 0; i < depth; i++) {
    uint32_t next = im.add_dir();
    im.link(dir, "d", 1, next);
    dir = next;
  }
  im.link(dir, "f", 2, im.add_file(pattern(7, 1)));
  im.snaps.push_back(Snap{});
  im.finish();
  return im;
}

TEST(ZjSnapshot, DepthOf256BelowTheRootIsTheLimit) {
  EXPECT_TRUE(mount_of(chain(256)).ok());
  EXPECT_ZJ_ERROR(mount_of(chain(257)), ErrorCode::resource_limit, "directory depth exceeds 256");
}

// Order is by the bytes of the full path, not by a walk of the tree: '-' is 0x2D and '/' is 0x2F,
// so "a-x" comes before "a/b" although a depth-first walk would reach "a/b" first.
TEST(ZjSnapshot, IdentityListsNodesInBytewisePathOrder) {
  // Files "a-x" and "a/b" and directory "a": the identity lists the root, a, a-x, a/b.
  Image im;
  uint32_t root = im.add_dir(), a = im.add_dir();
  im.link(root, "a", 1, a);
  im.link(root, "a-x", 2, im.add_file(pattern(10, 1)));
  im.link(a, "b", 2, im.add_file(pattern(20, 2)));
  im.sort();
  Snap s;
  s.platform = 2;
  s.numeric_version = 0x10203;
  s.content_id[0] = 0xAB;
  im.snaps.push_back(s);
  im.finish();
  EXPECT_TRUE(mount_of(im).ok());

  // The record written out by hand in that order gives the identity the reader accepted.
  Bytes rec;
  // Appends the low n bytes of v, lowest first: le(0x10203, 4) gives 03 02 01 00.
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; i++) rec.push_back(uint8_t(v >> (8 * i)));
  };
  auto str = [&](const std::string &t) { rec.insert(rec.end(), t.begin(), t.end()); };
  // The text has 14 characters; the length 15 takes in the terminating zero byte, which is part of
  // the record.
  str(std::string("ZJ-SNAPSHOT-ID", 15));
  le(3, 2), le(2, 1), le(s.app_id, 8), le(s.program_id, 8), le(0, 1), le(0x10203, 4);
  rec.insert(rec.end(), s.content_id.begin(), s.content_id.end());
  // Four nodes follow. Each starts with its type in one byte and its path length in four; the root
  // has length 0 and no path bytes.
  le(4, 4);
  le(1, 1), le(0, 4);
  le(1, 1), le(1, 4), str("a");
  // A file node also carries its size and content digest after the path. files[0] is "a-x" because
  // it was added first, whatever its place in the tree.
  le(2, 1), le(3, 4), str("a-x"), le(10, 8), rec.insert(rec.end(), im.files[0].digest.begin(), im.files[0].digest.end());
  le(2, 1), le(3, 4), str("a/b"), le(20, 8), rec.insert(rec.end(), im.files[1].digest.begin(), im.files[1].digest.end());
  EXPECT_EQ(zj::Sha256::digest(rec.data(), rec.size()), im.snaps[0].identity);
}

TEST(ZjSnapshot, DamagedTreesAndIdentitiesFailTheMount) {
  struct Row {
    const char *name;
    std::function<void(Image &)> change;  // before finish(); identities are computed afterwards
    std::function<void(Image &)> after;   // after finish()
    ErrorCode code;
    const char *message;
  };
  // In the tree built below, directory 0 is the root and 1 is "a"; file 0 is "f" and 1 is "g". The
  // "directory twice" row thus links "a" again from the root, and "cycle" links the root from
  // inside "a". New names "c" belong before "f" and "g" and so need sort(), while "up" already
  // falls last. The first and third rows set an identity by hand yet expect a tree error, so the
  // tree's shape is judged before its identity.
  const Row rows[] = {
      {"root out of range", [](Image &im) { im.snaps[0].root = 9; im.snaps[0].identity[0] = 1; }, nullptr, ErrorCode::bounds, "snapshot root directory is out of range"},
      {"directory twice", [](Image &im) { im.link(0, "c", 1, 1); im.sort(); }, nullptr, ErrorCode::format, "directory cycle or repeated directory in snapshot"},
      {"cycle", [](Image &im) { im.link(1, "up", 1, 0); im.snaps[0].identity[0] = 1; }, nullptr, ErrorCode::format, "directory cycle or repeated directory in snapshot"},
      {"file twice", [](Image &im) { im.link(1, "c", 2, 0); im.sort(); }, nullptr, ErrorCode::format, "file record is repeated within a snapshot"},
      {"logical size one more", nullptr, [](Image &im) { im.snaps[0].logical_size++; }, ErrorCode::format, "snapshot logical size mismatch"},
      {"identity", nullptr, [](Image &im) { im.snaps[0].identity[31] ^= 1; }, ErrorCode::integrity, "snapshot identity mismatch"},
      {"numeric version", nullptr, [](Image &im) { im.snaps[0].numeric_version++; }, ErrorCode::integrity, "snapshot identity mismatch"},
      {"program", nullptr, [](Image &im) { im.snaps[0].program_id++; }, ErrorCode::integrity, "snapshot identity mismatch"},
      {"file digest", nullptr, [](Image &im) { im.bytes[im.at.manifest_offset + im.at.file_table + 20] ^= 1; im.rehash(); }, ErrorCode::integrity, "snapshot identity mismatch"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Image im;
    uint32_t root = im.add_dir(), a = im.add_dir();
    im.link(root, "a", 1, a);
    im.link(root, "f", 2, im.add_file(pattern(10, 1)));
    im.link(a, "g", 2, im.add_file(pattern(11, 2)));
    im.snaps.push_back(Snap{});
    // A row leaves out a step with nullptr, which makes an empty std::function that tests false;
    // calling it would throw.
    if (r.change) r.change(im);
    im.finish();
    if (r.after) r.after(im);
    EXPECT_ZJ_ERROR(mount_of(im), r.code, r.message);
  }
}

// The rule against repeated directories holds within one snapshot only. Here directory 2 is
// reached once from each of two roots, so both trees are valid, whereas two links to it under one
// root would be refused.
TEST(ZjSnapshot, ADirectoryMayBeSharedBetweenSnapshots) {
  Image im;
  uint32_t r1 = im.add_dir(), r2 = im.add_dir(), shared = im.add_dir();
  im.link(r1, "s", 1, shared);
  im.link(r2, "s", 1, shared);
  im.link(shared, "f", 2, im.add_file(pattern(10, 1)));
  Snap base;
  base.root = r1;
  Snap dlc;
  dlc.root = r2;
  dlc.type = 2;
  dlc.program_id = UINT64_MAX;
  im.snaps = {base, dlc};
  im.finish();
  EXPECT_TRUE(mount_of(im).ok());
}

TEST(ZjSnapshot, BudgetsOfOneSnapshotAndOfAllTogether) {
  // Two snapshots of the base image's tree: 6 nodes each; paths a, a-x, empty, z, a/b: 1+3+5+1+3.
  Image im = base_image();
  im.snaps.push_back(im.snaps[0]);
  im.snaps[1].numeric_version = 1;
  // The numeric version is part of the hashed record, so the identity copied from the first
  // snapshot no longer fits and must be computed again.
  im.snaps[1].identity = im.identity_of(im.snaps[1]);
  struct Row {
    const char *name;
    std::function<void(zj::OpenOptions &)> options;
    const char *message;  // null: valid
  };
  // Limits are inclusive: 6 nodes and 13 path bytes per snapshot pass, as do the totals 2 * 6 = 12
  // and 2 * 13 = 26. Each later row sets a single limit one below the need, so the message shows
  // which budget stopped the mount.
  const Row rows[] = {
      {"exact", [](zj::OpenOptions &o) { o.max_snapshot_nodes = 6; o.max_snapshot_path_bytes = 13; o.max_total_snapshot_nodes = 12; o.max_total_snapshot_path_bytes = 26; }, nullptr},
      {"nodes", [](zj::OpenOptions &o) { o.max_snapshot_nodes = 5; }, "snapshot node count exceeds configured budget"},
      {"path bytes", [](zj::OpenOptions &o) { o.max_snapshot_path_bytes = 12; }, "snapshot identity path budget exceeded"},
      {"total nodes", [](zj::OpenOptions &o) { o.max_total_snapshot_nodes = 11; }, "cumulative snapshot traversal budget exceeded"},
      {"total bytes", [](zj::OpenOptions &o) { o.max_total_snapshot_path_bytes = 25; }, "cumulative snapshot traversal budget exceeded"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    zj::OpenOptions o = test_options();
    r.options(o);
    if (!r.message)
      EXPECT_TRUE(mount_of(im, o).ok());
    else
      EXPECT_ZJ_ERROR(mount_of(im, o), ErrorCode::resource_limit, r.message);
  }
}

class ZjLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    Image im;
    uint32_t root = im.add_dir(), exefs = im.add_dir();
    im.link(root, "exefs", 1, exefs);
    im.link(root, "readme", 2, im.add_file(pattern(5, 1)));
    im.link(exefs, "main", 2, im.add_file(pattern(70000, 2), 16));
    im.link(exefs, "main.npdm", 2, im.add_file(pattern(9, 3)));
    im.sort();
    im.snaps.push_back(Snap{});
    im.finish();
    src = std::make_unique<MemSource>(im.bytes);
    a = make_archive(im, *src, test_options());
    // A fatal failure in SetUp keeps the test body from running, so the lookups below can rely on
    // a mounted archive.
    ASSERT_TRUE(a.mount().ok());
  }
  // Declared before the archive that reads from it: members are destroyed in reverse order, so the
  // source outlives the archive.
  std::unique_ptr<MemSource> src;
  zj::Archive a;
};

TEST_F(ZjLookup, PathsResolveOrFailWithTheirMessages) {
  struct Row {
    const char *path;
    ErrorCode code;
    const char *message;  // null: found
  };
  // A null message marks a path that must be found, and its code is then not looked at.
  // "exefs/mai" is a prefix of "exefs/main" and must still miss, since a name has to match in
  // full. The byte 0xFF cannot occur in valid UTF-8.
  const Row rows[] = {
      {"exefs/main", ErrorCode::io, nullptr},
      {"exefs/main.npdm", ErrorCode::io, nullptr},
      {"readme", ErrorCode::io, nullptr},
      {"/exefs/main", ErrorCode::invalid_argument, "path contains an empty or oversized component"},
      {"exefs//main", ErrorCode::invalid_argument, "path contains an empty or oversized component"},
      {"exefs/", ErrorCode::invalid_argument, "path has a trailing separator"},
      {"exefs", ErrorCode::not_found, "path names a directory, not a file"},
      {"exefs/../readme", ErrorCode::invalid_argument, "path contains an unsafe component"},
      {"./readme", ErrorCode::invalid_argument, "path contains an unsafe component"},
      {"exefs\\main", ErrorCode::invalid_argument, "path contains an unsafe component"},
      {"readme/x", ErrorCode::not_found, "path component is not a directory"},
      {"exefs/Main", ErrorCode::not_found, "file path was not found in selected snapshot"},
      {"exefs/mai", ErrorCode::not_found, "file path was not found in selected snapshot"},
      {"", ErrorCode::invalid_argument, "path is empty or invalid UTF-8"},
      {"exefs/\xff", ErrorCode::invalid_argument, "path is empty or invalid UTF-8"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.path);
    auto info = a.resolve_file(0, r.path);
    if (!r.message) {
      ASSERT_TRUE(info.ok()) << info.message();
      EXPECT_EQ(info.value().type, zj::EntryType::file);
    } else {
      EXPECT_ZJ_ERROR(info, r.code, r.message);
    }
  }
  auto main = a.resolve_file(0, "exefs/main");
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main.value().size, 70000u);
  // The same 16 that SetUp gave to add_file for this file.
  EXPECT_EQ(main.value().chunk_log2, 16);
  // With no separator in it, the whole string is one component of 4097 bytes, refused for its
  // length before any search can report it as not found.
  std::string long_name(4097, 'x');
  EXPECT_ZJ_ERROR(a.resolve_file(0, long_name), ErrorCode::invalid_argument,
                  "path contains an empty or oversized component");
  // The fixture has a single snapshot, so 1 is the first index out of range.
  EXPECT_ZJ_ERROR(a.resolve_file(1, "readme"), ErrorCode::bounds, "snapshot index is out of range");
}

TEST_F(ZjLookup, LookupIsBytewiseAndCaseSensitive) {
  // A handle is a snapshot index and a directory index; {0, 0} is the root, the first directory
  // added. Unlike resolve_file, lookup takes one name in one directory, so a deeper path is
  // followed by passing on the handle it returns.
  auto dir = a.lookup({0, 0}, "exefs");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value().type, zj::EntryType::directory);
  // An entry has both a file and a directory field, and the one that does not apply to its type
  // holds 0xFFFFFFFF. The check on "main" below is the reverse case.
  EXPECT_EQ(dir.value().file.value, 0xFFFFFFFFu);
  EXPECT_EQ(dir.value().name, "exefs");
  auto main = a.lookup(dir.value().directory, "main");
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main.value().type, zj::EntryType::file);
  EXPECT_EQ(main.value().size, 70000u);
  EXPECT_EQ(main.value().directory.directory_index, 0xFFFFFFFFu);
  EXPECT_ZJ_ERROR(a.lookup(dir.value().directory, "Main"), ErrorCode::not_found,
                  "directory entry was not found");
  // Both halves of the handle are checked and share one message: first a directory index beyond
  // the tree, then a snapshot index beyond the list.
  EXPECT_ZJ_ERROR(a.lookup({0, 9}, "main"), ErrorCode::bounds, "directory handle is out of range");
  EXPECT_ZJ_ERROR(a.lookup({1, 0}, "main"), ErrorCode::bounds, "directory handle is out of range");
}

// The names asked for exist in the base image, so the errors come from the skipped mount() and not
// from a failed search.
TEST(ZjSnapshotUnmounted, LookupsNeedAMountedReader) {
  Image im = base_image();
  MemSource src(im.bytes);
  zj::Archive a = make_archive(im, src, test_options());
  EXPECT_ZJ_ERROR(a.lookup({0, 0}, "a"), ErrorCode::invalid_argument,
                  "mount() must succeed before directory lookup");
  EXPECT_ZJ_ERROR(a.resolve_file(0, "a-x"), ErrorCode::invalid_argument,
                  "mount() must succeed before path resolution");
  zj::FileId id;
  EXPECT_ZJ_ERROR(a.find_file(0, "a-x", &id), ErrorCode::invalid_argument,
                  "mount() must succeed before path resolution");
}

}  // namespace
}  // namespace zjt
