// Mounting: the authenticated index, the Manifest tables, block records, source resources and
// Media records, each damaged one field at a time.
#include <functional>

#include "tests/zj/zj_base_image.h"
#include "tests/zj/zj_fixture.h"

namespace zjt {
namespace {

using zj::ErrorCode;

// One damage and the error it must cause. The expected message matters as much as the code, since
// many rows share ErrorCode::format and differ in nothing but the text.
struct Damage {
  const char *name;
  std::function<void(Image &)> change;  // applied to the finished image
  // True makes the digests fit the changed bytes, so the error has to come from the check of the
  // field itself. The two digest rows leave it false, because there the mismatch is what is
  // tested.
  bool rehash;                          // recompute the two digests afterwards
  ErrorCode code;
  const char *message;
};

uint64_t M(const Image &im) { return im.at.manifest_offset; }
// Entries are numbered through all directories in the order finish() writes them, 24 bytes each:
// name offset at 0, name length at 8, target at 12, kind at 16, then zero bytes from 17 to 23.
uint64_t entry(const Image &im, int i) { return M(im) + im.at.entry_table + 24 * uint64_t(i); }
// In the 64-byte record the size is at 0, the first reference at 8, the reference count at 12 and
// chunk_log2 at 16. The digest spans 20 to 51 and zero bytes fill the rest.
uint64_t file(const Image &im, int f) { return M(im) + im.at.file_table + 64 * uint64_t(f); }
// In the 24-byte record the data offset is at 0, the stored size at 8, the logical size at 12, the
// codec at 16, zero bytes at 17 to 19 and the running slice count at 20.
uint64_t block(const Image &im, int b) { return im.at.index_offset + 24 * uint64_t(b); }
// Follows the entry's stored name offset, which counts from the start of the Manifest, to the
// absolute place of the name's first byte. It reads the current field, so a row that has already
// patched that offset would get the patched place.
uint64_t name_at(const Image &im, int i) { return im.at.manifest_offset + im.get(entry(im, i), 8); }

TEST(ZjMount, BaseImageMountsAndASecondMountRereadsNothing) {
  Image im = base_image();
  MemSource src(im.bytes);
  zj::Archive a = make_archive(im, src, test_options());
  ASSERT_TRUE(a.mount().ok());
  EXPECT_TRUE(a.mounted());
  // The read count after the first mount is the baseline: if the second mount() touched the source
  // at all, the comparison below would fail.
  const uint64_t reads = src.reads;
  ASSERT_TRUE(a.mount().ok());
  EXPECT_EQ(src.reads.load(), reads);
  // 65537 bytes in chunks of 64 KiB: the last byte is the whole second block.
  auto ax = a.resolve_file(0, "a-x");
  ASSERT_TRUE(ax.ok());
  EXPECT_EQ(ax.value().size, 65537u);
  uint8_t last = 0;
  // Offset 65536 is the first byte past a full 64 KiB chunk, so this read must go through the
  // file's second block reference. The expected byte is recomputed from the pattern.
  ASSERT_TRUE(a.read_file(ax.value().id, 65536, 1, &last, 1).status.ok());
  EXPECT_EQ(last, pattern(65537, 1)[65536]);
  auto empty = a.resolve_file(0, "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().size, 0u);
  // A file of size 0 has no byte 0, so asking for one byte must be an error and not a short read
  // that reports success.
  EXPECT_ZJ_ERROR(a.read_file(empty.value().id, 0, 1, &last, 1).status, ErrorCode::bounds,
                  "requested file range is outside logical file");
}

// Every row starts from its own base image, so damage never adds up. Most rows patch one field,
// but "name outside pool" needs two: a length of 2 at the Manifest's last byte makes the name end
// one byte past the pool. "integrity one longer" appends four bytes and raises both recorded sizes
// to match, so that nothing but the slice count disagrees.
TEST(ZjMount, DamagedManifestAndBlockTablesFailWithTheirMessages) {
  // Header offsets used here are 8 for the Manifest size, 16 for the directory count, 28 for the
  // reference count, 32 for the directory table and 64 for the pool. Directory records take 16
  // bytes, so dir_table + 16 is the first-entry field of directory 1. "empty table with offset"
  // clears the reference count but leaves the table's offset in place. "Data trailing bytes"
  // alters no byte at all, just the recorded layout.
  const Damage rows[] = {
      {"magic", [](Image &im) { im.bytes[M(im)] = 'X'; }, true, ErrorCode::format, "invalid ZjManifestHeader"},
      {"size field", [](Image &im) { im.put(M(im) + 8, im.at.manifest_size + 1, 8); }, true, ErrorCode::format, "invalid ZjManifestHeader"},
      {"reserved header byte", [](Image &im) { im.bytes[M(im) + 95] = 1; }, true, ErrorCode::format, "invalid ZjManifestHeader"},
      {"no directory", [](Image &im) { im.put(M(im) + 16, 0, 4); }, true, ErrorCode::resource_limit, "Manifest count or path pool exceeds format limits"},
      {"directory table moved", [](Image &im) { im.put(M(im) + 32, im.at.dir_table + 8, 8); }, true, ErrorCode::bounds, "Manifest table offset or range is invalid"},
      {"empty table with offset", [](Image &im) { im.put(M(im) + 28, 0, 4); }, true, ErrorCode::format, "empty Manifest table has nonzero offset"},
      {"pool offset", [](Image &im) { im.put(M(im) + 64, im.at.pool + 8, 8); }, true, ErrorCode::bounds, "Manifest path pool range or trailing bytes are invalid"},
      {"directory reserved", [](Image &im) { im.bytes[M(im) + im.at.dir_table + 8] = 1; }, true, ErrorCode::format, "invalid directory record or entry range"},
      {"directory first entry", [](Image &im) { im.put(M(im) + im.at.dir_table + 16, 3, 4); }, true, ErrorCode::format, "invalid directory record or entry range"},
      {"entry kind 3", [](Image &im) { im.bytes[entry(im, 1) + 16] = 3; }, true, ErrorCode::format, "invalid directory entry descriptor"},
      {"entry reserved", [](Image &im) { im.bytes[entry(im, 1) + 21] = 1; }, true, ErrorCode::format, "invalid directory entry descriptor"},
      {"name length 0", [](Image &im) { im.put(entry(im, 1) + 8, 0, 4); }, true, ErrorCode::format, "invalid directory entry descriptor"},
      {"name length 4097", [](Image &im) { im.put(entry(im, 1) + 8, 4097, 4); }, true, ErrorCode::format, "invalid directory entry descriptor"},
      {"name outside pool", [](Image &im) { im.put(entry(im, 4) + 8, 2, 4); im.put(entry(im, 4), im.at.manifest_size - 1, 8); }, true, ErrorCode::bounds, "path component lies outside path pool"},
      {"name before pool", [](Image &im) { im.put(entry(im, 4), im.at.pool - 1, 8); }, true, ErrorCode::bounds, "path component lies outside path pool"},
      {"name with slash", [](Image &im) { im.bytes[name_at(im, 4)] = '/'; }, true, ErrorCode::format, "path component contains a separator"},
      {"name with backslash", [](Image &im) { im.bytes[name_at(im, 4)] = '\\'; }, true, ErrorCode::format, "path component contains a separator"},
      {"name invalid UTF-8", [](Image &im) { im.bytes[name_at(im, 4)] = 0xFF; }, true, ErrorCode::format, "path component is invalid UTF-8 or contains NUL"},
      {"name with NUL", [](Image &im) { im.bytes[name_at(im, 4)] = 0; }, true, ErrorCode::format, "path component is invalid UTF-8 or contains NUL"},
      {"name dot", [](Image &im) { im.bytes[name_at(im, 4)] = '.'; }, true, ErrorCode::format, "dot path component is forbidden"},
      {"entries unsorted", [](Image &im) { im.bytes[name_at(im, 3)] = 'a'; }, true, ErrorCode::format, "directory entries are duplicate or unsorted"},
      {"entry target", [](Image &im) { im.put(entry(im, 1) + 12, 4, 4); }, true, ErrorCode::bounds, "directory entry target is out of range"},
      {"directory target", [](Image &im) { im.put(entry(im, 0) + 12, 2, 4); }, true, ErrorCode::bounds, "directory entry target is out of range"},
      {"chunk_log2 15", [](Image &im) { im.bytes[file(im, 1) + 16] = 15; }, true, ErrorCode::format, "invalid file record"},
      {"chunk_log2 21", [](Image &im) { im.bytes[file(im, 1) + 16] = 21; }, true, ErrorCode::format, "invalid file record"},
      {"file reserved", [](Image &im) { im.bytes[file(im, 1) + 60] = 1; }, true, ErrorCode::format, "invalid file record"},
      {"file size 2^63", [](Image &im) { im.put(file(im, 2), uint64_t(1) << 63, 8); }, true, ErrorCode::format, "invalid file record"},
      {"reference count", [](Image &im) { im.put(file(im, 0) + 12, 1, 4); }, true, ErrorCode::format, "file block-reference range/count mismatch"},
      {"reference first", [](Image &im) { im.put(file(im, 1) + 8, 3, 4); }, true, ErrorCode::format, "file block-reference range/count mismatch"},
      {"missing block", [](Image &im) { im.put(M(im) + im.at.ref_table, 5, 4); }, true, ErrorCode::bounds, "block reference names a missing block"},
      {"codec 2", [](Image &im) { im.bytes[block(im, 0) + 16] = 2; }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"block reserved", [](Image &im) { im.bytes[block(im, 0) + 18] = 1; }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"logical 0", [](Image &im) { im.put(block(im, 2) + 12, 0, 4); }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"logical above 1 MiB", [](Image &im) { im.put(block(im, 2) + 12, (1u << 20) + 1, 4); }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"stored above limit", [](Image &im) { im.put(block(im, 3) + 8, 1114113, 4); }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"offset not aligned", [](Image &im) { im.put(block(im, 1) + 0, im.get(block(im, 1), 8) + 8, 8); }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"stored outside Data", [](Image &im) { im.put(block(im, 4), im.at.data_offset + im.at.data_size, 8); }, true, ErrorCode::format, "invalid hot block descriptor"},
      {"raw sizes differ", [](Image &im) { im.put(block(im, 0) + 8, 65520, 4); }, true, ErrorCode::format, "RAW block sizes differ"},
      {"blocks overlap", [](Image &im) { im.put(block(im, 1), im.get(block(im, 0), 8), 8); }, true, ErrorCode::format, "block data offsets overlap or are misaligned"},
      {"first_check", [](Image &im) { im.put(block(im, 1) + 20, im.get(block(im, 1) + 20, 4) + 1, 4); }, true, ErrorCode::format, "block first_check is not the running slice count"},
      {"wrong chunk length", [](Image &im) { im.put(M(im) + im.at.ref_table + 4, 2, 4); }, true, ErrorCode::format, "referenced block has the wrong logical chunk length"},
      {"Manifest digest", [](Image &im) { im.bytes[M(im) + im.at.pool] ^= 1; }, false, ErrorCode::integrity, "Manifest SHA-256 mismatch"},
      {"index digest", [](Image &im) { im.bytes[im.at.integrity_offset] ^= 1; }, false, ErrorCode::integrity, "index_sha256 mismatch"},
      {"Data trailing bytes", [](Image &im) { im.at.data_size += 16; }, true, ErrorCode::format, "Data section has trailing or missing bytes"},
      {"integrity one longer", [](Image &im) { im.bytes.insert(im.bytes.end(), 4, 0); im.at.integrity_size += 4; im.at.archive_size += 4; }, true, ErrorCode::format, "integrity size disagrees with the block slices"},
  };
  for (const Damage &d : rows) {
    SCOPED_TRACE(d.name);
    Image im = base_image();
    d.change(im);
    // Has to follow the change and precede the mount. Without it the structural rows would stop at
    // a digest mismatch and never reach the check they name.
    if (d.rehash) im.rehash();
    // Built after the last change, because some rows also make im.bytes longer.
    MemSource src(im.bytes);
    zj::Archive a = make_archive(im, src, test_options());
    EXPECT_ZJ_ERROR(a.mount(), d.code, d.message);
  }
}

// Each row either tightens one option or makes one read fail. The mount must report the expected
// error and leave the archive unmounted, with file reads still refused.
TEST(ZjMount, BudgetsAndFailedReadsFailBeforeAnythingIsMounted) {
  // A row leaves the function it does not need null, and the loop tests for that before the call.
  struct Row {
    const char *name;
    std::function<void(zj::OpenOptions &, const Image &)> options;
    std::function<bool(const Image &, uint64_t, size_t)> fail_read;
    ErrorCode code;
    const char *message;
  };
  // The byte budgets sit one below what the image needs: the Manifest size less 1, and five
  // 24-byte block records plus the integrity table less 1. The read rows match on the exact start
  // of a read, so they depend on the reader beginning one read at integrity_offset and one at
  // manifest_offset. If the two index tables were read in a single call, the "index read" row
  // would no longer fire.
  const Row rows[] = {
      {"max_blocks", [](zj::OpenOptions &o, const Image &) { o.max_blocks = 4; }, nullptr, ErrorCode::resource_limit, "block count exceeds configured mount budget"},
      {"max_manifest_bytes", [](zj::OpenOptions &o, const Image &im) { o.max_manifest_bytes = im.at.manifest_size - 1; }, nullptr, ErrorCode::resource_limit, "Manifest exceeds configured memory budget"},
      {"max_index_bytes", [](zj::OpenOptions &o, const Image &im) { o.max_index_bytes = 5 * 24 + im.at.integrity_size - 1; }, nullptr, ErrorCode::resource_limit, "authenticated index exceeds configured memory budget"},
      {"max_directories", [](zj::OpenOptions &o, const Image &) { o.max_directories = 1; }, nullptr, ErrorCode::resource_limit, "Manifest count exceeds configured mount budget"},
      {"max_files", [](zj::OpenOptions &o, const Image &) { o.max_files = 3; }, nullptr, ErrorCode::resource_limit, "Manifest count exceeds configured mount budget"},
      {"max_entries", [](zj::OpenOptions &o, const Image &) { o.max_entries = 4; }, nullptr, ErrorCode::resource_limit, "Manifest count exceeds configured mount budget"},
      {"max_block_references", [](zj::OpenOptions &o, const Image &) { o.max_block_references = 4; }, nullptr, ErrorCode::resource_limit, "Manifest count exceeds configured mount budget"},
      {"index read", nullptr, [](const Image &im, uint64_t at, size_t) { return at == im.at.integrity_offset; }, ErrorCode::io, "failed to capture authenticated index"},
      {"Manifest read", nullptr, [](const Image &im, uint64_t at, size_t) { return at == im.at.manifest_offset; }, ErrorCode::io, "failed to read Manifest"},
      {"cancelled", [](zj::OpenOptions &o, const Image &) { o.is_cancelled = [](void *) { return true; }; }, nullptr, ErrorCode::cancelled, "archive operation cancelled"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Image im = base_image();
    MemSource src(im.bytes);
    zj::OpenOptions o = test_options();
    if (r.options) r.options(o, im);
    // The hook refers to im and r, which both outlive the archive made in this pass of the loop.
    if (r.fail_read) src.fail_if = [&](uint64_t at, size_t n) { return r.fail_read(im, at, n); };
    zj::Archive a = make_archive(im, src, o);
    EXPECT_ZJ_ERROR(a.mount(), r.code, r.message);
    EXPECT_FALSE(a.mounted());
    uint8_t buf[4];
    // The refusal must name the missing mount(), whatever made the mount fail.
    EXPECT_ZJ_ERROR(a.read_file({1}, 0, 3, buf, 4).status, ErrorCode::invalid_argument,
                    "mount() must succeed before file reads");
  }
}

TEST(ZjMount, AFailedMountCanBeRetried) {
  Image im = base_image();
  MemSource src(im.bytes);
  // The hook captures this flag by reference, so the same source can be repaired between the two
  // mounts while the archive object stays the same.
  bool failing = true;
  src.fail_if = [&](uint64_t at, size_t) { return failing && at == im.at.manifest_offset; };
  zj::Archive a = make_archive(im, src, test_options());
  EXPECT_ZJ_ERROR(a.mount(), ErrorCode::io, "failed to read Manifest");
  failing = false;
  ASSERT_TRUE(a.mount().ok());
  uint8_t buf[3] = {};
  // Reading real content shows that the second attempt built complete tables, not just that it
  // returned success.
  ASSERT_TRUE(a.read_file({1}, 0, 3, buf, 3).status.ok());
  EXPECT_EQ(Bytes(buf, buf + 3), pattern(3, 2));
}

TEST(ZjMount, EntryNamesMustBeStrictlySortedBytewise) {
  struct Row {
    std::vector<std::string> names;
    bool valid;
  };
  // "a" sorts before "ab" because a prefix comes first. "B" (0x42) sorts before "a" (0x61), so
  // case is not folded. "\xc3\xa9" sorts after "z" (0x7A), which holds when bytes compare as
  // unsigned; as signed chars 0xC3 would be negative and come first.
  const Row rows[] = {
      {{"a", "a"}, false}, {{"a", "ab"}, true}, {{"ab", "a"}, false},
      {{"B", "a"}, true},  {{"a", "B"}, false}, {{"z", "\xc3\xa9"}, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.names[0] + " " + r.names[1]);
    Image im;
    uint32_t root = im.add_dir();
    // sort() is left out on purpose: link() appends, so the names reach the Manifest in the row's
    // order. Each name gets a file of its own, which leaves the order as the one thing that can be
    // wrong.
    for (const std::string &n : r.names) im.link(root, n, 2, im.add_file(pattern(5, 1)));
    // A default snapshot has root 0, the directory added first.
    im.snaps.push_back(Snap{});
    im.finish();
    MemSource src(im.bytes);
    zj::Archive a = make_archive(im, src, test_options());
    if (r.valid)
      EXPECT_TRUE(a.mount().ok());
    else
      EXPECT_ZJ_ERROR(a.mount(), ErrorCode::format, "directory entries are duplicate or unsorted");
  }
}

TEST(ZjMount, OneEmptyDirectoryIsAValidManifest) {
  Image im;
  im.add_dir();
  im.snaps.push_back(Snap{});
  // With no files and no blocks the Manifest is 96 header bytes and one 16-byte directory record,
  // 112 in all. Its pool is empty but still has offset 112, while the file, entry and reference
  // tables keep offset 0. No block table is written.
  im.finish();
  MemSource src(im.bytes);
  zj::Archive a = make_archive(im, src, test_options());
  ASSERT_TRUE(a.mount().ok());
  // The empty tree mounts, so the lookup must fail as a missing path and not as a format error.
  EXPECT_ZJ_ERROR(a.resolve_file(0, "x"), ErrorCode::not_found,
                  "file path was not found in selected snapshot");
}

TEST(ZjMount, SourceResourcesAreFlatUniqueFileSetsOutsideTheSnapshots) {
  // Root 0 holds "s" (directory 1); directories 2 and 3 are free roots for resources.
  auto image = [](const std::vector<std::pair<std::string, int>> &set2,
                  std::vector<SourceRes> res, bool second_snapshot) {
    Image im;
    // The directories get the indices 0, 1 and 2 in this order, and the rows below name them by
    // these numbers.
    uint32_t root = im.add_dir(), sub = im.add_dir(), r2 = im.add_dir();
    // Directory 3 stays without entries for the "empty root" row.
    im.add_dir();
    uint32_t f = im.add_file(pattern(4, 9));
    uint32_t g = im.add_file(pattern(6, 8));
    im.link(root, "s", 1, sub);
    im.link(sub, "f", 2, f);
    // Any file name other than "g" leads to file f, so a set of "f" and "h" names one file twice,
    // which the "repeated file" row needs. Kind 1 links the directory sub instead.
    for (auto &[name, kind] : set2) im.link(r2, name, uint8_t(kind), kind == 1 ? sub : (name == "g" ? g : f));
    im.sort();
    im.snaps.push_back(Snap{});
    // This snapshot starts at directory 2, the same one the resource uses, to bring about the
    // "snapshot root" conflict.
    if (second_snapshot) {
      Snap s;
      s.root = 2;
      s.type = 2;
      s.program_id = UINT64_MAX;
      im.snaps.push_back(s);
    }
    // finish() writes no bytes for resources; they stay in the image, which is handed to
    // make_archive().
    im.resources = std::move(res);
    im.finish();
    return im;
  };
  // In a row with a null message the code is a mere placeholder and is not compared.
  struct Row {
    const char *name;
    std::vector<std::pair<std::string, int>> set;
    std::vector<SourceRes> res;
    ErrorCode code;
    const char *message;  // null: valid
  };
  // A resource is given as kind and root. Root 4 is one past the last of the four directories, and
  // root 1 is already a child of root 0. The kind 1 rows expect exactly one file, named
  // "partition.vtq0"; the kind 0 row with "f" and "g" shows that several files are fine there.
  const Row rows[] = {
      {"valid", {{"f", 2}, {"g", 2}}, {{0, 2}}, ErrorCode::format, nullptr},
      {"system update", {{"partition.vtq0", 2}}, {{1, 2}}, ErrorCode::format, nullptr},
      {"root out of range", {{"f", 2}}, {{0, 4}}, ErrorCode::format, "source resource root out of range"},
      {"empty root", {{"f", 2}}, {{0, 3}}, ErrorCode::format, "invalid source resource file set"},
      {"system update with two", {{"partition.vtq0", 2}, {"x", 2}}, {{1, 2}}, ErrorCode::format, "invalid source resource file set"},
      {"directory inside", {{"d", 1}, {"f", 2}}, {{0, 2}}, ErrorCode::format, "source resource is not a flat unique file set"},
      {"system update name", {{"partition.vtq1", 2}}, {{1, 2}}, ErrorCode::format, "system update resource lacks partition.vtq0"},
      {"repeated file", {{"f", 2}, {"h", 2}}, {{0, 2}}, ErrorCode::format, "repeated source resource file"},
      {"shared root", {{"f", 2}}, {{0, 2}, {0, 2}}, ErrorCode::format, "shared source resource root"},
      {"snapshot root", {{"f", 2}}, {{0, 2}}, ErrorCode::format, "source resource root belongs to a snapshot"},
      {"child directory", {{"f", 2}}, {{0, 1}}, ErrorCode::format, "source resource root is a child directory"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The second snapshot is switched on by the row's name, so renaming that row would silently
    // drop the conflict it tests.
    Image im = image(r.set, r.res, std::string(r.name) == "snapshot root");
    MemSource src(im.bytes);
    zj::Archive a = make_archive(im, src, test_options());
    if (!r.message)
      EXPECT_TRUE(a.mount().ok()) << a.mount().message();
    else
      EXPECT_ZJ_ERROR(a.mount(), r.code, r.message);
  }
}

// Resources and snapshots draw on the same two limits, and the message tells which of them ran
// over.
TEST(ZjMount, SourceResourceNamesCountIntoTheTraversalBudget) {
  Image im;
  uint32_t root = im.add_dir(), res = im.add_dir();
  im.link(root, "f", 2, im.add_file(pattern(4, 1)));
  im.link(res, "abc", 2, im.add_file(pattern(4, 2)));
  im.snaps.push_back(Snap{});
  // Resource roots must not be linked from the snapshot's tree, so res stays apart from root.
  im.resources.push_back({0, res});
  im.finish();
  struct Row {
    uint64_t nodes, bytes;
    const char *message;
  };
  // The resource uses 1 node and 3 bytes, the snapshot 2 nodes and 1 byte.
  const Row rows[] = {
      {3, 4, nullptr},
      {0, 100, "source resource traversal budget exceeded"},
      {100, 2, "source resource traversal budget exceeded"},
      {2, 100, "cumulative snapshot traversal budget exceeded"},
      {100, 3, "cumulative snapshot traversal budget exceeded"},
  };
  // The needs add up to 3 nodes and 4 bytes, which the first row allows exactly. With 2 nodes the
  // resource takes 1 and the snapshot's 2 no longer fit; with 3 bytes the resource takes all 3 and
  // the snapshot's 1 is too much. The messages thus also fix the order: resources are charged
  // before snapshots.
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.nodes) + " " + std::to_string(r.bytes));
    // One finished image serves all rows, because they change nothing but the options.
    MemSource src(im.bytes);
    zj::OpenOptions o = test_options();
    o.max_total_snapshot_nodes = r.nodes;
    o.max_total_snapshot_path_bytes = r.bytes;
    zj::Archive a = make_archive(im, src, o);
    if (!r.message)
      EXPECT_TRUE(a.mount().ok());
    else
      EXPECT_ZJ_ERROR(a.mount(), ErrorCode::resource_limit, r.message);
  }
}

TEST(ZjMount, MediaRecordsArePackedReferencedAndTyped) {
  // Record 0: an icon of 10 bytes shared by two references; record 1: a program description
  // of 20 bytes with one owner. Payloads at 160 and 176 of a 196-byte region.
  struct Row {
    const char *name;
    std::function<void(Bytes &region, MediaSetup &m)> change;
    std::function<bool(uint64_t, size_t)> fail_read;  // offsets relative to the region
    ErrorCode code;
    const char *message;  // null: valid
  };
  // A 32-byte header comes first, then 64-byte records, so two records end at 32 + 128 = 160,
  // where the payloads begin. The pointer goes stale once the region is resized.
  auto rec = [](Bytes &r, int i) { return r.data() + 32 + 64 * i; };
  // Writes little-endian like Image::put(), but through a pointer, since the region is not yet
  // part of the image. In a record the type is at 0, the stored size at 4, the logical size at 12
  // and the payload offset at 20.
  auto put = [](uint8_t *p, uint64_t v, int n) {
    for (int k = 0; k < n; k++) p[k] = uint8_t(v >> (8 * k));
  };
  // Payload 0 ends at 170 and payload 1 must start at 176, the next multiple of 16. So an offset
  // of 170 is not packed, byte 172 lies in the zero gap, and a region of 170 bytes has no room for
  // the alignment. A payload of 30 bytes at 176 would end at 206, past 196. Rows that resize the
  // region also set m.size, so the two stay in step.
  const Row rows[] = {
      {"valid", nullptr, nullptr, ErrorCode::format, nullptr},
      {"shared program description", [](Bytes &, MediaSetup &m) { m.uses[1] = 2; }, nullptr, ErrorCode::format, "non-icon media record must have exactly one owner"},
      {"unreferenced", [](Bytes &, MediaSetup &m) { m.uses[0] = 0; }, nullptr, ErrorCode::format, "media record is unreferenced or has the wrong metadata type"},
      {"wrong type", [](Bytes &, MediaSetup &m) { m.mask[1] = 16; }, nullptr, ErrorCode::format, "media record is unreferenced or has the wrong metadata type"},
      {"type 6", [&](Bytes &r, MediaSetup &) { put(rec(r, 0), 6, 2); }, nullptr, ErrorCode::format, "invalid media descriptor"},
      {"reserved", [&](Bytes &r, MediaSetup &) { rec(r, 0)[61] = 1; }, nullptr, ErrorCode::format, "invalid media descriptor"},
      {"logical differs", [&](Bytes &r, MediaSetup &) { put(rec(r, 0) + 12, 11, 8); }, nullptr, ErrorCode::format, "invalid media descriptor"},
      {"payload not packed", [&](Bytes &r, MediaSetup &) { put(rec(r, 1) + 20, 170, 8); }, nullptr, ErrorCode::format, "invalid media descriptor"},
      {"stored 0", [&](Bytes &r, MediaSetup &) { put(rec(r, 1) + 4, 0, 8); put(rec(r, 1) + 12, 0, 8); }, nullptr, ErrorCode::format, "invalid media descriptor"},
      {"payload beyond region", [&](Bytes &r, MediaSetup &) { put(rec(r, 1) + 4, 30, 8); put(rec(r, 1) + 12, 30, 8); }, nullptr, ErrorCode::bounds, "media payload range is invalid"},
      {"nonzero gap", [](Bytes &r, MediaSetup &) { r[172] = 1; }, nullptr, ErrorCode::format, "nonzero alignment padding"},
      {"trailing bytes", [](Bytes &r, MediaSetup &m) { r.resize(212, 0); m.size = 212; }, nullptr, ErrorCode::format, "Media region has trailing or missing bytes"},
      {"alignment beyond region", [](Bytes &r, MediaSetup &m) { r.resize(170); m.size = 170; }, nullptr, ErrorCode::bounds, "Media payload alignment exceeds region"},
      {"record read", nullptr, [](uint64_t at, size_t) { return at == 32 + 64; }, ErrorCode::io, "failed to read media descriptor"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Image im = base_image();
    Bytes region(196, 0);
    std::memcpy(region.data(), "ZJMD", 4);
    put(rec(region, 0), 1, 2);
    put(rec(region, 0) + 4, 10, 8);
    put(rec(region, 0) + 12, 10, 8);
    put(rec(region, 0) + 20, 160, 8);
    put(rec(region, 1), 3, 2);
    put(rec(region, 1) + 4, 20, 8);
    put(rec(region, 1) + 12, 20, 8);
    put(rec(region, 1) + 20, 176, 8);
    // Nonzero filler makes the payloads differ from the gap at 170 to 175, which has to stay zero.
    std::fill(region.begin() + 160, region.begin() + 170, 0xA1);
    std::fill(region.begin() + 176, region.end(), 0xB2);
    MediaSetup m;
    m.size = 196;
    m.count = 2;
    m.payload_offset = 160;
    // The masks 6 and 8 contain bit 1 and bit 3, the numbers of the types written above. The
    // "wrong type" row puts in 16, which shares no bit with 8.
    m.mask = {6, 8};
    m.uses = {2, 1};
    // Runs before the region is copied into the image, as later edits to `region` would not reach
    // the reader.
    if (r.change) r.change(region, m);
    // The region goes behind everything finish() wrote, at the next multiple of 16.
    m.offset = (im.bytes.size() + 15) / 16 * 16;
    im.bytes.resize(m.offset, 0);
    im.bytes.insert(im.bytes.end(), region.begin(), region.end());
    // finish() did not count the added region, so the size is raised here. No rehash() is needed,
    // because neither digest covers these bytes.
    im.at.archive_size = im.bytes.size();
    MemSource src(im.bytes);
    // The rows give offsets within the region. The comparison with m.offset comes first, since for
    // an earlier read the unsigned subtraction would wrap to a huge number.
    if (r.fail_read) src.fail_if = [&](uint64_t at, size_t n) { return at >= m.offset && r.fail_read(at - m.offset, n); };
    zj::Archive a = make_archive(im, src, test_options(), &m);
    // The streamed text is evaluated just when the check fails; it then mounts again to obtain the
    // message.
    if (!r.message)
      EXPECT_TRUE(a.mount().ok()) << a.mount().message();
    else
      EXPECT_ZJ_ERROR(a.mount(), r.code, r.message);
  }
}

}  // namespace
}  // namespace zjt
