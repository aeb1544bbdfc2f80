// File reads: raw and zstd blocks, with and without slice verification and the decoded-block
// cache, partial and all-or-nothing delivery, merged raw runs, failing sources, and reads from
// several threads at once.
#include <atomic>
#include <thread>

#include "sdk/fs/zjformat/zj_read_int.h"
#include "tests/zj/zj_fixture.h"

namespace zjt {
namespace {

using zj::ErrorCode;

// Fills output buffers before a read, so that bytes the read did not write can be told from
// delivered, zeroed or corrupt ones.
constexpr uint8_t kSentinel = 0xEE;

// Files: 0 "raw" 3 × 64 KiB + 100 bytes raw; 1 "zstd" 200000 bytes zstd; 2 "big" 2.5 MiB raw in
// 1 MiB blocks; 3 "bigz" 1.5 MiB zstd in 1 MiB blocks; 4 "small" 10 raw bytes.
struct Fixture {
  Image im;
  // Indexed by file ID, in the order in which the files are added.
  std::vector<Bytes> content;
  Fixture() {
    uint32_t root = im.add_dir();
    struct Spec {
      const char *name;
      size_t size;
      // log2 gives the block size, 16 for 64 KiB and 20 for 1 MiB; codec 0 stores raw bytes and 1
      // a zstd frame.
      uint8_t log2, codec;
    };
    const Spec specs[] = {{"raw", 3 * 65536 + 100, 16, 0}, {"zstd", 200000, 16, 1},
                          {"big", 2 * 1048576 + 524288, 20, 0}, {"bigz", 1048576 + 524288, 20, 1},
                          {"small", 10, 16, 0}};
    // A different seed for each file, so that the wrong file's bytes would show up in a
    // comparison.
    uint32_t seed = 1;
    for (const Spec &s : specs) {
      // Half random, half repeated, so that zstd has something to do.
      Bytes b = pattern(s.size, seed++);
      // Steps through the data 64 bytes at a time and overwrites every second 4096-byte stretch
      // with the value 7. The min keeps the last fill inside the vector when the size is not a
      // multiple of 64.
      for (size_t i = 0; i < b.size(); i += 64)
        if ((i / 4096) % 2) b[i] = 0, std::fill(b.begin() + i, b.begin() + std::min(i + 64, b.size()), 7);
      // The content is moved into the vector only after the image has taken what it needs from it.
      im.link(root, s.name, 2, im.add_file(b, s.log2, s.codec));
      content.push_back(std::move(b));
    }
    // The names are linked in an order that is not alphabetical, so they are sorted before
    // finish() lays out the package. The file IDs stay as they were assigned.
    im.sort();
    im.snaps.push_back(Snap{});
    im.finish();
  }
  // An index entry is 24 bytes, and its first 8 hold the block's offset in the package. This works
  // only after finish(), which settles the layout.
  uint64_t block_offset(uint32_t b) const { return im.get(im.at.index_offset + 24 * uint64_t(b), 8); }
  // Translates a chunk number within a file to the block number used in the index and by the cache
  // queries.
  uint32_t block_of(uint32_t file, uint32_t chunk) const { return im.files[file].refs[chunk]; }
};

// Opens and mounts over a source that the caller keeps alive for as long as the archive is used. A
// failed mount is only recorded, because a function that returns a value cannot use the ASSERT
// macros.
zj::Archive mounted(const Image &im, MemSource &src, const zj::OpenOptions &o) {
  zj::Archive a = make_archive(im, src, o);
  zj::Status st = a.mount();
  EXPECT_TRUE(st.ok()) << st.message();
  return a;
}

TEST(ZjRead, EveryModeDeliversTheFileBytes) {
  Fixture fx;
  struct Range {
    uint32_t file;
    uint64_t offset, length;
  };
  // The ranges sit on the borders. 65530+20 takes 6 bytes from one block and 14 from the next.
  // 16380+16400 begins 4 bytes before the second 16 KiB slice and ends 12 bytes into the third. In
  // "big", 1048571+1048586 covers the whole middle block and 5 bytes on each side. 8 * 16384 + 3
  // is eight full slices and a short rest.
  const Range ranges[] = {
      {0, 0, 3 * 65536 + 100}, {0, 1, 100},           {0, 65530, 20},      {0, 16380, 16400},
      {0, 65536, 65536},       {0, 3 * 65536 + 99, 1}, {0, 100, 0},         {1, 0, 200000},
      {1, 65535, 2},           {1, 131072, 68928},    {2, 0, 2621440},     {2, 1048576 - 5, 1048586},
      {2, 16384, 8 * 16384 + 3}, {3, 0, 1572864},     {3, 1048000, 2000},  {4, 0, 10},
  };
  for (int verify = 0; verify < 2; verify++)
    for (int cache = 0; cache < 2; cache++)
      for (int atomic = 0; atomic < 2; atomic++) {
        SCOPED_TRACE(testing::Message() << "verify " << verify << " cache " << cache << " atomic " << atomic);
        MemSource src(fx.im.bytes);
        zj::OpenOptions o = test_options();
        o.verify_read_blocks = verify;
        o.atomic_reads = atomic;
        // Room for three decoded 1 MiB blocks. Without this budget there is no cache at all, which
        // the has_cache check confirms.
        if (cache) o.max_cached_block_bytes = 3 << 20, o.max_cached_blocks = 4;
        zj::Archive a = mounted(fx.im, src, o);
        EXPECT_EQ(zj::detail::MountAccess::has_cache(a), bool(cache));
        for (const Range &r : ranges) {
          SCOPED_TRACE(testing::Message() << r.file << " " << r.offset << "+" << r.length);
          // The 16 extra bytes are a guard. The read is told a capacity of r.length, so they must
          // still hold the sentinel afterwards.
          Bytes out(r.length + 16, kSentinel);
          zj::PartialRead pr = a.read_file({r.file}, r.offset, r.length, out.data(), r.length);
          ASSERT_TRUE(pr.status.ok()) << pr.status.message();
          EXPECT_EQ(pr.bytes, r.length);
          const Bytes &c = fx.content[r.file];
          EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.length, c.begin() + r.offset));
          EXPECT_EQ(Bytes(out.begin() + r.length, out.end()), Bytes(16, kSentinel));
        }
      }
}

TEST(ZjRead, ACorruptSliceEndsTheReadAfterTheVerifiedPrefix) {
  Fixture fx;
  // The third slice of the second block of "raw".
  const uint64_t bad = fx.block_offset(fx.block_of(0, 1)) + 2 * 16384 + 5;
  // Only stored file data is changed, not the index or its checksums. The mount therefore still
  // succeeds, and the damage appears when the slice is read.
  Bytes bytes = fx.im.bytes;
  bytes[bad] ^= 0x40;
  // The first three blocks of the file, so sound data follows the bad slice as well.
  const size_t n = 3 * 65536;
  for (int atomic = 0; atomic < 2; atomic++) {
    SCOPED_TRACE(atomic ? "atomic" : "partial");
    MemSource src(bytes);
    zj::OpenOptions o = test_options();
    o.atomic_reads = atomic;
    zj::Archive a = mounted(fx.im, src, o);
    Bytes out(n, kSentinel);
    zj::PartialRead pr = a.read_file({0}, 0, n, out.data(), n);
    EXPECT_ZJ_ERROR(pr.status, ErrorCode::integrity, "block slice CRC-32C mismatch");
    // An atomic read delivers everything or nothing: the slices that did verify are not handed
    // out, and the buffer is left as it was.
    if (atomic) {
      EXPECT_EQ(pr.bytes, 0u);
      EXPECT_EQ(out, Bytes(n, kSentinel));
    } else {
      // One whole block and two slices of the second, 98304 bytes, come before the damaged slice.
      const size_t good = 65536 + 2 * 16384;
      EXPECT_EQ(pr.bytes, good);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + good, fx.content[0].begin()));
      // The rest of the run was read straight into the buffer and is zeroed, not left corrupt.
      EXPECT_EQ(Bytes(out.begin() + good, out.end()), Bytes(n - good, 0));
    }
    // A read that ends before the bad slice is fine; one that starts in it is not.
    Bytes small(100);
    EXPECT_TRUE(a.read_file({0}, 65536 + 32768 - 100, 100, small.data(), 100).status.ok());
    // The request starts at byte 10 of the slice and does not include the damaged byte 5. It fails
    // all the same, because the checksum covers the slice as a whole.
    pr = a.read_file({0}, 65536 + 32768 + 10, 100, small.data(), 100);
    EXPECT_ZJ_ERROR(pr.status, ErrorCode::integrity, "block slice CRC-32C mismatch");
    EXPECT_EQ(pr.bytes, 0u);
  }
  // Without verification the damaged byte is delivered as it is stored.
  MemSource src(bytes);
  zj::OpenOptions o = test_options();
  o.verify_read_blocks = false;
  zj::Archive a = mounted(fx.im, src, o);
  Bytes out(n);
  ASSERT_TRUE(a.read_file({0}, 0, n, out.data(), n).status.ok());
  Bytes want(fx.content[0].begin(), fx.content[0].begin() + n);
  // The same position as in the package, now counted from the start of the file: second block,
  // third slice, byte 5.
  want[65536 + 2 * 16384 + 5] ^= 0x40;
  EXPECT_EQ(out, want);
}

TEST(ZjRead, CorruptCompressedBlocksFailWithAndWithoutTheCache) {
  Fixture fx;
  // Corrupt the integrity entry of the first slice of "zstd": the decoded bytes no longer match.
  const uint32_t blk = fx.block_of(1, 0);
  // The 4 bytes at offset 20 of an index entry give the number of the block's first checksum in
  // the integrity table, which holds 4 bytes per slice.
  const uint32_t first_check = uint32_t(fx.im.get(fx.im.at.index_offset + 24 * uint64_t(blk) + 20, 4));
  Image im = fx.im;
  im.bytes[im.at.integrity_offset + 4 * first_check] ^= 1;
  // Brings the digests in line with the changed table. The mount then accepts the package, and
  // only the read of that block can find the mismatch.
  im.rehash();
  for (int cache = 0; cache < 2; cache++) {
    SCOPED_TRACE(cache);
    MemSource src(im.bytes);
    zj::OpenOptions o = test_options();
    if (cache) o.max_cached_block_bytes = 1 << 20;
    zj::Archive a = mounted(im, src, o);
    Bytes out(1000, kSentinel);
    // 70000 lies past 65536, in the second block, so the damage to the first block must not affect
    // this read.
    zj::PartialRead pr = a.read_file({1}, 70000, 1000, out.data(), 1000);
    EXPECT_TRUE(pr.status.ok());  // the second block is sound
    pr = a.read_file({1}, 10, 1000, out.data(), 1000);
    EXPECT_ZJ_ERROR(pr.status, ErrorCode::integrity, "block slice CRC-32C mismatch");
    EXPECT_EQ(pr.bytes, 0u);
    // A block that failed its check must not stay in the cache, where a later read would take it
    // for verified data.
    if (cache) EXPECT_FALSE(zj::detail::MountAccess::cached(a, blk));
  }
}

TEST(ZjRead, CompressedBlockFailures) {
  struct Row {
    const char *name;
    // A null function means that the row leaves that part alone.
    std::function<void(Image &)> change;  // before finish()
    std::function<void(zj::OpenOptions &)> options;
    // Receives the finished image, since the offsets it compares with do not exist before
    // finish().
    std::function<bool(const Image &, uint64_t, size_t)> fail_read;
    ErrorCode code;
    const char *message;
  };
  // In the first row the frame itself is valid but decodes to 4999 bytes instead of 5000, so the
  // decoded length counts too. The last row fails only reads between the data offset and the
  // Manifest, which lets the mount get through.
  const Row rows[] = {
      {"one byte short", [](Image &im) { im.blocks[0].stored = zstd_compress(Bytes(im.blocks[0].logical.begin(), im.blocks[0].logical.end() - 1)); },
       nullptr, nullptr, ErrorCode::decompression, "Zstandard callback failed or did not consume one exact frame"},
      {"trailing byte", [](Image &im) { im.blocks[0].stored.push_back(0); }, nullptr, nullptr, ErrorCode::decompression,
       "Zstandard callback failed or did not consume one exact frame"},
      {"garbage frame", [](Image &im) { std::fill(im.blocks[0].stored.begin(), im.blocks[0].stored.end(), 0x55); }, nullptr, nullptr,
       ErrorCode::decompression, "Zstandard callback failed or did not consume one exact frame"},
      {"no decoder", nullptr, [](zj::OpenOptions &o) { o.zstd = nullptr; }, nullptr, ErrorCode::decompression,
       "Zstandard block requires a caller decoder"},
      {"payload read", nullptr, nullptr, [](const Image &im, uint64_t at, size_t) { return at >= im.at.data_offset && at < im.at.manifest_offset; },
       ErrorCode::io, "failed to read compressed block payload"},
  };
  for (int cache = 0; cache < 2; cache++)
    for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.name << " cache " << cache);
      Image im;
      uint32_t root = im.add_dir();
      const Bytes content = pattern(5000, 4);
      im.link(root, "f", 2, im.add_file(content, 16, 1));
      im.snaps.push_back(Snap{});
      // The change works on block 0, so the file must already be added, and it has to come before
      // finish() writes the stored bytes out.
      if (r.change) r.change(im);
      im.finish();
      MemSource src(im.bytes);
      zj::OpenOptions o = test_options();
      if (cache) o.max_cached_block_bytes = 1 << 20;
      if (r.options) r.options(o);
      // Set before the mount, so the predicate has to leave the mount's own reads alone. It
      // captures the row and the image by reference, and both outlive the archive.
      if (r.fail_read) src.fail_if = [&](uint64_t at, size_t n) { return r.fail_read(im, at, n); };
      zj::Archive a = mounted(im, src, o);
      Bytes out(5000, kSentinel);
      zj::PartialRead pr = a.read_file({0}, 0, 5000, out.data(), 5000);
      EXPECT_ZJ_ERROR(pr.status, r.code, r.message);
      EXPECT_EQ(pr.bytes, 0u);
      // Nothing of a block that fails reaches the caller's buffer, even in a read that is not
      // atomic.
      EXPECT_EQ(out, Bytes(5000, kSentinel));
    }
}

TEST(ZjRead, AFailedMergedRunIsRetriedPieceByPiece) {
  Fixture fx;
  // "raw" is three adjacent 64 KiB blocks and a 100-byte one: one merged source read.
  const uint64_t n = 3 * 65536 + 100;
  {
    MemSource src(fx.im.bytes);
    zj::Archive a = mounted(fx.im, src, test_options());
    Bytes out(n);
    // The mount has already used the source, so only the difference counts.
    const uint64_t before = src.reads;
    ASSERT_TRUE(a.read_file({0}, 0, n, out.data(), n).status.ok());
    EXPECT_EQ(src.reads - before, 1u);
    EXPECT_EQ(out, fx.content[0]);
  }
  {
    // Reads longer than one block fail: the run is read again one piece at a time.
    MemSource src(fx.im.bytes);
    zj::Archive a = mounted(fx.im, src, test_options());
    // Installed after the mount, so it affects file reads only. The merged read of 196708 bytes
    // fails, while the pieces of 65536 and 100 bytes pass.
    src.fail_if = [](uint64_t, size_t len) { return len > 65536; };
    Bytes out(n);
    const uint64_t before = src.reads;
    ASSERT_TRUE(a.read_file({0}, 0, n, out.data(), n).status.ok());
    EXPECT_EQ(src.reads - before, 1u + 4u);
    EXPECT_EQ(out, fx.content[0]);
  }
  {
    // A piece that fails alone ends the read after the pieces before it.
    MemSource src(fx.im.bytes);
    zj::Archive a = mounted(fx.im, src, test_options());
    const uint64_t second = fx.block_offset(fx.block_of(0, 1));
    // True for any read that contains the first byte of the second block: the merged one and later
    // that block's own piece. The first piece ends just before this byte and succeeds.
    src.fail_if = [second](uint64_t at, size_t len) { return at <= second && second < at + len; };
    Bytes out(n, kSentinel);
    zj::PartialRead pr = a.read_file({0}, 0, n, out.data(), n);
    EXPECT_ZJ_ERROR(pr.status, ErrorCode::io, "failed to read RAW block slice");
    // One piece was delivered before the failure. The sound third and fourth blocks are not tried
    // as a replacement, as the count covers an unbroken prefix.
    EXPECT_EQ(pr.bytes, 65536u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 65536, fx.content[0].begin()));
  }
  {
    // Without verification too.
    MemSource src(fx.im.bytes);
    zj::OpenOptions o = test_options();
    o.verify_read_blocks = false;
    zj::Archive a = mounted(fx.im, src, o);
    const uint64_t second = fx.block_offset(fx.block_of(0, 1));
    src.fail_if = [second](uint64_t at, size_t len) { return at <= second && second < at + len; };
    Bytes out(n, kSentinel);
    zj::PartialRead pr = a.read_file({0}, 0, n, out.data(), n);
    EXPECT_ZJ_ERROR(pr.status, ErrorCode::io, "failed to read RAW block slice");
    // The same prefix as with verification, so the error and the count do not depend on that
    // option.
    EXPECT_EQ(pr.bytes, 65536u);
  }
}

TEST(ZjRead, CacheGivesARecentlyUsedBlockASecondChance) {
  // Three one-block zstd files A, B, C; a cache of two entries; reads A, B, A, C.
  Image im;
  uint32_t root = im.add_dir();
  const char *names[] = {"A", "B", "C"};
  // Each file is a single block, so file and block numbers are equal and the queries below can use
  // 0, 1 and 2 for A, B and C.
  for (int i = 0; i < 3; i++) im.link(root, names[i], 2, im.add_file(pattern(30000, 10 + i), 16, 1));
  im.snaps.push_back(Snap{});
  im.finish();
  MemSource src(im.bytes);
  zj::OpenOptions o = test_options();
  o.max_cached_block_bytes = 1 << 20;
  o.max_cached_blocks = 2;
  zj::Archive a = mounted(im, src, o);
  uint8_t b[16];
  // A and B fill the cache, and the second read of A marks it as used. When C needs room, A is
  // passed over and B goes. Plain first-in, first-out order would have dropped A.
  for (uint32_t f : {0u, 1u, 0u, 2u}) ASSERT_TRUE(a.read_file({f}, 100, 16, b, 16).status.ok());
  EXPECT_TRUE(zj::detail::MountAccess::cached(a, 0));
  EXPECT_FALSE(zj::detail::MountAccess::cached(a, 1));
  EXPECT_TRUE(zj::detail::MountAccess::cached(a, 2));
  // Whole decoded blocks are kept, 2 * 30000 bytes, although each read asked for only 16.
  EXPECT_EQ(zj::detail::MountAccess::cached_bytes(a), 60000u);
  // A hit reads nothing from the source.
  const uint64_t reads = src.reads;
  // Another offset than the first read of C, and still a hit, because the entry covers the entire
  // block.
  ASSERT_TRUE(a.read_file({2}, 0, 16, b, 16).status.ok());
  EXPECT_EQ(src.reads.load(), reads);
  // A byte budget below one block keeps nothing but still reads.
  o.max_cached_block_bytes = 20000;
  // 20000 bytes cannot hold one decoded block of 30000. The read still has to succeed, without the
  // cache.
  zj::Archive small = mounted(im, src, o);
  ASSERT_TRUE(small.read_file({1}, 0, 16, b, 16).status.ok());
  EXPECT_EQ(zj::detail::MountAccess::cached_count(small), 0u);
}

TEST(ZjRead, RequestsOutsideTheLimitsAreRefused) {
  Fixture fx;
  MemSource src(fx.im.bytes);
  zj::OpenOptions o = test_options();
  o.max_read_bytes = 1000;
  zj::Archive a = mounted(fx.im, src, o);
  Bytes out(2000);
  struct Row {
    uint32_t file;
    uint64_t offset;
    size_t length, capacity;
    bool null_output;
    ErrorCode code;
    const char *message;
  };
  // The first three rows exceed the read limit by one, give a buffer one byte too small, and pass
  // no buffer. The fixture's IDs end at 4, so 5 is the first bad one. In "small", with its 10
  // bytes, 5 + 6 ends at 11. UINT64_MAX + 2 would wrap round to 1, so a plain test of the sum
  // would let it through.
  const Row rows[] = {
      {0, 0, 1001, 2000, false, ErrorCode::resource_limit, "read buffer or configured read limit is too small"},
      {0, 0, 100, 99, false, ErrorCode::resource_limit, "read buffer or configured read limit is too small"},
      {0, 0, 1, 1, true, ErrorCode::resource_limit, "read buffer or configured read limit is too small"},
      {5, 0, 1, 1, false, ErrorCode::bounds, "file ID is out of range"},
      {4, 5, 6, 6, false, ErrorCode::bounds, "requested file range is outside logical file"},
      {4, UINT64_MAX, 2, 2, false, ErrorCode::bounds, "requested file range is outside logical file"},
  };
  for (int atomic = 0; atomic < 2; atomic++) {
    // Mounts again over the same source, with a copy of the options that differs only in the
    // atomic flag; the assignment replaces the previous archive.
    a = mounted(fx.im, src, [&] { zj::OpenOptions p = o; p.atomic_reads = atomic; return p; }());
    for (const Row &r : rows) {
      SCOPED_TRACE(r.message);
      zj::PartialRead pr = a.read_file({r.file}, r.offset, r.length, r.null_output ? nullptr : out.data(), r.capacity);
      EXPECT_ZJ_ERROR(pr.status, r.code, r.message);
      EXPECT_EQ(pr.bytes, 0u);
    }
    // Nothing to read touches nothing.
    const uint64_t reads = src.reads;
    // Offset 10 is exactly the end of the file. A length of zero is valid there, and then even a
    // null buffer with no capacity is accepted.
    EXPECT_TRUE(a.read_file({4}, 10, 0, nullptr, 0).status.ok());
    EXPECT_EQ(src.reads.load(), reads);
  }
}

TEST(ZjRead, CancellationStopsBetweenChunksAndPieces) {
  Fixture fx;
  // Static, because the callback is a lambda without captures. Atomic, because it can then count
  // polls from whichever thread makes them.
  static std::atomic<int> polls{0}, allow{0};
  // Without verification every chunk is its own source read with a poll before it; with it the
  // four blocks are one merged run polled before every piece after the first, and the rest of
  // the run, already read into the buffer, is zeroed.
  for (int verify = 0; verify < 2; verify++) {
    SCOPED_TRACE(verify);
    MemSource src(fx.im.bytes);
    zj::OpenOptions o = test_options();
    o.verify_read_blocks = verify;
    // Cancels once the number of earlier polls reaches the allowance. With an allowance of 5, the
    // polls numbered 0 to 4 pass and the next one cancels.
    o.is_cancelled = [](void *) { return polls.fetch_add(1) >= allow.load(); };
    // Lets the mount finish however often it polls. The count carries over between the two passes,
    // which does no harm, as the allowance is set from it again below.
    allow = INT32_MAX;
    zj::Archive a = mounted(fx.im, src, o);
    allow = polls.load();  // from now on every poll cancels
    Bytes out(3 * 65536 + 100, kSentinel);
    zj::PartialRead pr = a.read_file({0}, 0, out.size(), out.data(), out.size());
    EXPECT_ZJ_ERROR(pr.status, ErrorCode::cancelled, "archive operation cancelled");
    EXPECT_EQ(pr.bytes, 65536u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 65536, fx.content[0].begin()));
    // The count of 65536 is the same in both modes, but the buffer behind it is not, so a caller
    // may rely only on the first pr.bytes bytes.
    EXPECT_EQ(Bytes(out.begin() + 65536, out.end()), Bytes(out.size() - 65536, verify ? 0 : kSentinel));
  }
}

TEST(ZjRead, ReadStatisticsAloneCreateACacheThatKeepsNothing) {
  Fixture fx;
  MemSource src(fx.im.bytes);
  zj::OpenOptions o = test_options();
  o.collect_read_stats = true;
  zj::Archive a = mounted(fx.im, src, o);
  // No byte budget was set, so it is the statistics option alone that creates the cache object
  // here.
  ASSERT_TRUE(zj::detail::MountAccess::has_cache(a));
  Bytes out(200000);
  ASSERT_TRUE(a.read_file({1}, 0, out.size(), out.data(), out.size()).status.ok());
  EXPECT_EQ(out, fx.content[1]);
  // The file spans four compressed blocks, each decoded for the read, and none is kept.
  EXPECT_EQ(zj::detail::MountAccess::cached_count(a), 0u);
}

TEST(ZjRead, EightLaneChecksumsEqualTheSingleOnes) {
  const Bytes data = pattern(8 * 16384, 77);
  // Zero, the smallest multiples of 8, and then lengths up to a full 16 KiB slice.
  for (size_t n : {size_t(0), size_t(8), size_t(16), size_t(24), size_t(4096), size_t(16384)}) {
    SCOPED_TRACE(n);
    uint32_t portable[8], want[8];
    zj::detail::crc32c_x8_portable(data.data(), n, portable);
    // The lanes lie one after another: lane j covers n bytes from j * n. An empty lane has the
    // checksum 0.
    for (int j = 0; j < 8; j++) want[j] = n ? zj::detail::crc32c(data.data() + j * n, n) : 0;
    EXPECT_TRUE(std::equal(portable, portable + 8, want));
    // The hardware version may run only where the processor supports it, so elsewhere the portable
    // one is tested alone.
    if (zj::detail::crc32c_x8_available()) {
      uint32_t hw[8];
      zj::detail::crc32c_hardware_x8(data.data(), n, hw);
      EXPECT_TRUE(std::equal(hw, hw + 8, want));
    }
  }
  // The standard check value of CRC-32C.
  uint32_t lanes[8];
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8'};
  Bytes eight;
  // Eight copies of the digits, so that every lane sees the same input. Lane 7 begins at byte 56
  // and is the one compared.
  for (int j = 0; j < 8; j++) eight.insert(eight.end(), digits.begin(), digits.end());
  zj::detail::crc32c_x8_portable(eight.data(), 8, lanes);
  EXPECT_EQ(lanes[7], zj::detail::crc32c(digits.data(), 8));
}

TEST(ZjRead, ThreadsReadTogetherThroughASmallCacheAndAFaultySource) {
  Fixture fx;
  for (int faulty = 0; faulty < 2; faulty++) {
    SCOPED_TRACE(faulty ? "faulty source" : "sound source");
    MemSource src(fx.im.bytes);
    zj::OpenOptions o = test_options();
    o.max_cached_block_bytes = 2 << 20;  // fewer blocks than the threads touch: evictions
    o.max_cached_blocks = 3;
    zj::Archive a = mounted(fx.im, src, o);
    std::atomic<uint64_t> calls{0};
    // Installed after the mount and before the threads start. Every seventh read fails, beginning
    // with the fourth; which thread it hits depends on the scheduling.
    if (faulty) src.fail_if = [&calls](uint64_t, size_t) { return calls.fetch_add(1) % 7 == 3; };
    // The threads only count, and the expectations are checked once, after they have all been
    // joined.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
      threads.emplace_back([&, t] {
        // A generator of its own for each thread, so each one repeats the same sequence of
        // requests in every run, while the interleaving varies.
        uint32_t x = 12345u + t;
        Bytes out;
        for (int i = 0; i < 150; i++) {
          x = x * 1103515245u + 12345u;
          const uint32_t file = (x >> 8) % 5;
          const Bytes &c = fx.content[file];
          const uint64_t offset = (x >> 3) % c.size();
          // Up to 69999 bytes, cut at the end of the file, so a request is always in range and
          // only the source can make it fail.
          const size_t length = std::min<size_t>((x >> 13) % 70000, c.size() - offset);
          out.assign(length, kSentinel);
          zj::PartialRead pr = a.read_file({file}, offset, length, out.data(), length);
          if (!pr.status.ok()) {
            failed++;
            // The faulty source may cause io errors and nothing else. An integrity or
            // decompression error would mean that bytes from a failed or mixed-up read were used.
            const bool expected = pr.status.code() == ErrorCode::io;
            if (!expected || pr.bytes > length) wrong++;
          } else if (pr.bytes != length) {
            wrong++;
          }
          // Also checked after a failed read: the bytes reported as delivered must be right even
          // when the rest is missing.
          if (!std::equal(out.begin(), out.begin() + pr.bytes, c.begin() + offset)) wrong++;
        }
      });
    // The counters, the source and the archive are used by the threads through references, so all
    // of them must end before the checks and before these objects go away.
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    if (!faulty) EXPECT_EQ(failed.load(), 0);
    // Guards against a run in which the injected failures never reached a caller, for example
    // because every retry had covered them.
    if (faulty) EXPECT_GT(failed.load(), 0);
    EXPECT_LE(zj::detail::MountAccess::cached_count(a), 3u);
  }
}

}  // namespace
}  // namespace zjt
