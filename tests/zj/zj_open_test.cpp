// Opening a package: header slots and the choice between them, the region layout, the Media
// header, the Catalog's digest and the tail digests that decide a fallback.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/fs/zjformat/zj_int.h"
#include "tests/zj/zj_test_util.h"

namespace zjtest {
namespace {

using zj::ErrorCode;
using zj::detail::le64;
using zj::detail::put32;
using zj::detail::put64;

// Adds one 40-byte media record to the builder's default content. The tests use it for the Media
// region rules, and it gives a media payload offset of 96, which leaves 64 bytes between the
// 32-byte Media header and the payload.
Builder with_media() {
  Builder b;
  b.media.push_back(MediaRecord{1, std::vector<uint8_t>(40, 0xAB)});
  return b;
}

// The newer slot (1, generation 2) is a copy of slot 0 that can then be changed.
void make_slot1_newer(Package &p) {
  // The generation is a 64-bit field at offset 216 of the slot header. The reseal has to follow
  // the change, or the slot counts as damaged and drops out of the choice. A caller that changes
  // the slot again afterwards must reseal it again, unless a stale checksum is what it wants to
  // test.
  put64(p.slot(1) + 216, 2);
  p.reseal_slot(1);
}

TEST(ZjOpen, ValidPackageOpensWithItsHeaderFields) {
  // Both shapes must open alike. Without a Media region the record count and the payload offset
  // read as 0, which the conditional expectations below rely on.
  for (bool media : {false, true}) {
    Builder b = media ? with_media() : Builder();
    Package p = b.build();
    Opened o = open_bytes(p.bytes);
    // This has to be an assertion that stops the test, because value() is used on the result right
    // after it.
    ASSERT_EQ(outcome(o.result), "ok") << "media " << media;
    const zj::Archive &a = o.result.value();
    EXPECT_FALSE(a.mounted());
    EXPECT_EQ(a.format_minor(), 2);
    EXPECT_EQ(a.generation(), 1u);
    EXPECT_EQ(a.archive_size(), p.bytes.size());
    EXPECT_EQ(a.block_count(), 3u);  // 5 bytes, then 70000 bytes in two chunks
    EXPECT_EQ(zj::detail::ArchiveAccess::catalog_offset(a), p.catalog_offset);
    EXPECT_EQ(zj::detail::ArchiveAccess::media_record_count(a), media ? 1u : 0u);
    EXPECT_EQ(zj::detail::ArchiveAccess::media_payload_offset(a), media ? 96u : 0u);
    ASSERT_EQ(a.snapshots().size(), 1u);
    // The logical size counts file bytes before any chunking: 5 + 70000 = 70005.
    EXPECT_EQ(a.snapshots()[0].logical_size, 70005u);
    EXPECT_EQ(a.applications()[0].id, 0x0100000000001000u);
  }
}

// The richest package the builder makes (also a fuzzing seed) opens, on both paths.
TEST(ZjOpen, RichPackageOpens) {
  // One package serves both passes, so the order matters: the first pass opens it as built, and
  // the second raises slot 1 to generation 2 in the same bytes.
  Package p = Builder::rich().build();
  for (bool two_generations : {false, true}) {
    if (two_generations) make_slot1_newer(p);
    Opened o = open_bytes(p.bytes);
    ASSERT_EQ(outcome(o.result), "ok") << "two generations " << two_generations;
    const zj::Archive &a = o.result.value();
    // The rich content is opened as minor 3, while the builder's default content in the test above
    // gives minor 2.
    EXPECT_EQ(a.format_minor(), 3);
    EXPECT_EQ(a.generation(), two_generations ? 2u : 1u);
    EXPECT_EQ(a.applications().size(), 2u);
    EXPECT_EQ(a.snapshots().size(), 3u);
    EXPECT_EQ(a.localized().size(), 2u);
    EXPECT_EQ(a.source_resources().size(), 1u);
    EXPECT_EQ(a.snapshots()[1].xdsc_index, 1u);  // from the native metadata row
    EXPECT_EQ(a.snapshots()[1].xmet_index, 2u);  // from the history row
    // The icon serves the application, both localized titles and the history row.
    EXPECT_EQ(zj::detail::ArchiveAccess::media_use_count(a),
              (std::vector<uint32_t>{4, 1, 1, 1}));
  }
}

TEST(ZjOpen, PackageWithoutBlocksOpens) {
  Builder b;
  // Replaces the default file list with a single empty file. No file data means no chunks, so the
  // block table has no entries.
  b.roots[0] = {FileSpec{"empty", {}}};
  Package p = b.build();
  Opened o = open_bytes(p.bytes);
  ASSERT_EQ(outcome(o.result), "ok");
  EXPECT_EQ(o.result.value().block_count(), 0u);
  // With neither data nor media, the Catalog follows the header area directly: two slots of 4096
  // bytes end at 8192.
  EXPECT_EQ(p.catalog_offset, 8192u);
}

TEST(ZjOpen, SourceSizeLimits) {
  // One byte less than the two 4096-byte slots is refused by size alone, before the content of a
  // slot matters.
  EXPECT_EQ(outcome(open_bytes(std::vector<uint8_t>(8191)).result),
            expect_text(ErrorCode::bounds, "archive is shorter than its header area"));
  // Exactly the header area goes on to the slot checks.
  EXPECT_EQ(outcome(open_bytes(std::vector<uint8_t>(8192)).result),
            expect_text(ErrorCode::unsupported, "unsupported ZJ identity or version"));
  // The source reports a size beyond the limit while memory holds only an ordinary package, so the
  // limit can be tested without a file of that size.
  auto huge = std::make_unique<MemorySource>(Builder().build().bytes);
  huge->extra_size = uint64_t(INT64_MAX);
  EXPECT_EQ(outcome(open_source(std::move(huge)).result),
            expect_text(ErrorCode::resource_limit, "archive exceeds INT64_MAX"));
}

// Changes to the slots, each expecting the exact outcome of the slot choice.
struct SlotCase {
  const char *name;
  // Applied to a freshly built package, whose two slots start out identical and carry generation
  // 1.
  std::function<void(Package &)> change;
  // Either "ok" or the complete text of code and message, so an open that fails for another reason
  // does not pass the row.
  std::string expect;
  uint64_t generation = 0;  // for successful opens: the generation opened
};

TEST(ZjOpen, SlotChoice) {
  const SlotCase cases[] = {
      {"identical slots of one generation open", [](Package &) {}, "ok", 1},
      {"slot 0 padding byte 300 nonzero: slot 1 is used",
       [](Package &p) {
         // Byte 300 lies after the 256-byte header, in the padding that must be zero up to the end
         // of the 4096-byte page. Slot 1 is not touched by it and opens as generation 2.
         p.slot(0)[300] = 1;
         make_slot1_newer(p);
       },
       "ok", 2},
      {"slot 1 CRC wrong: slot 0 is used",
       [](Package &p) {
         make_slot1_newer(p);
         // The flip comes after the reseal inside make_slot1_newer and is not resealed, so the
         // stored checksum stays wrong and the older slot 0 is opened.
         p.slot(1)[252] ^= 1;
       },
       "ok", 1},
      {"neither slot has the magic",
       [](Package &p) {
         // With the magic gone from both slots the outcome is unsupported, not integrity: the
         // bytes are not taken for a damaged package of this format.
         p.slot(0)[0] = 'X';
         p.slot(1)[0] = 'X';
       },
       expect_text(ErrorCode::unsupported, "unsupported ZJ identity or version")},
      {"magic with wrong CRCs",
       [](Package &p) {
         // Two ways to a checksum mismatch: slot 0 has its stored CRC changed, slot 1 a byte that
         // the CRC covers. Neither is resealed.
         p.slot(0)[252] ^= 1;
         p.slot(1)[100] ^= 1;
       },
       expect_text(ErrorCode::integrity, "no header page has a valid CRC-32C and padding")},
      {"magic with nonzero padding in both",
       [](Package &p) {
         // The two ends of the padding: 4095 is the last byte of the page and 256 the first one
         // after the header.
         p.slot(0)[4095] = 1;
         p.slot(1)[256] = 1;
       },
       expect_text(ErrorCode::integrity, "no header page has a valid CRC-32C and padding")},
      {"same generation, differing reserved byte",
       [](Package &p) {
         // Byte 240 is reserved, yet the expected message is about the differing slots. So equal
         // generations are compared before the fields of a slot are checked.
         p.slot(1)[240] = 1;
         p.reseal_slot(1);
       },
       expect_text(ErrorCode::format,
                   "both header slots are valid with the same generation but differ")},
      {"same generation, differing catalog digest",
       [](Package &p) {
         // Byte 130 lies in the 32-byte Catalog digest, which starts at offset 120. With equal
         // generations nothing says which slot is right, so no digest is used to decide between
         // them.
         p.slot(1)[130] ^= 0x40;
         p.reseal_slot(1);
       },
       expect_text(ErrorCode::format,
                   "both header slots are valid with the same generation but differ")},
      {"newer slot's Catalog digest wrong: the older opens",
       [](Package &p) {
         // The slot is resealed after its digest is spoiled. It therefore passes the CRC check and
         // is tried first, and only the digest of the Catalog itself sends the open back to
         // generation 1.
         make_slot1_newer(p);
         p.slot(1)[120] ^= 1;
         p.reseal_slot(1);
       },
       "ok", 1},
      {"newer slot's Manifest digest wrong: the older opens",
       [](Package &p) {
         // Offset 152 starts the Manifest digest. Here it is checked during the open, because an
         // older valid slot exists to fall back on.
         make_slot1_newer(p);
         p.slot(1)[152] ^= 1;
         p.reseal_slot(1);
       },
       "ok", 1},
      {"newer slot's index digest wrong: the older opens",
       [](Package &p) {
         // Offset 184 starts the third digest, the one over the index. The three digests of 32
         // bytes each fill 120 to 215, right up to the generation at 216.
         make_slot1_newer(p);
         p.slot(1)[184] ^= 1;
         p.reseal_slot(1);
       },
       "ok", 1},
      {"older slot newer by generation in slot 0",
       [](Package &p) {
         // The newer slot is found by its generation, not by its position: slot 0 with 9 is tried
         // before slot 1 with 1, fails its digest, and generation 1 opens.
         put64(p.slot(0) + 216, 9);
         p.reseal_slot(0);
         p.slot(0)[152] ^= 1;  // its Manifest digest is wrong
         p.reseal_slot(0);
       },
       "ok", 1},
      {"both fail: the newer slot's error is reported",
       [](Package &p) {
         make_slot1_newer(p);
         p.slot(1)[120] ^= 1;
         p.reseal_slot(1);
         // Offset 12 holds the header layout, and a 2 there gives an unsupported error. Since the
         // two slots fail with different messages, the row shows which of them is reported.
         p.slot(0)[12] = 2;  // the older one fails with another message
         p.reseal_slot(0);
       },
       expect_text(ErrorCode::integrity, "Catalog SHA-256 mismatch")},
      {"both fail the Manifest digest",
       [](Package &p) {
         p.slot(0)[152] ^= 1;
         p.reseal_slot(0);
         // Copies the whole header of slot 0, wrong digest and matching CRC included, and then
         // raises the generation. Both slots are valid by CRC and both fail on the same digest.
         std::memcpy(p.slot(1), p.slot(0), 256);
         make_slot1_newer(p);
       },
       expect_text(ErrorCode::integrity, "Manifest SHA-256 mismatch")},
      {"unsupported newer slot is not retried",
       [](Package &p) {
         // Slot 0 would open here, but a newer slot of unsupported minor version 4 ends the open.
         // Falling back would quietly show an old state of the package.
         make_slot1_newer(p);
         p.slot(1)[6] = 4;
         p.reseal_slot(1);
       },
       expect_text(ErrorCode::unsupported, "unsupported ZJ identity or version")},
      {"a single valid slot skips the tail digests",
       [](Package &p) {
         // Only slot 0 is left as a candidate, so a wrong Manifest digest goes unnoticed by the
         // open. The digest is still checked later, by mount().
         p.slot(0)[152] ^= 1;
         p.reseal_slot(0);
         p.slot(1)[0] = 'X';
       },
       "ok", 1},
  };
  for (const SlotCase &c : cases) {
    // Each case gets its own package, since the changes are made in place and would otherwise add
    // up.
    Package p = Builder().build();
    c.change(p);
    Opened o = open_bytes(p.bytes);
    ASSERT_EQ(outcome(o.result), c.expect) << c.name;
    if (o.result.ok()) EXPECT_EQ(o.result.value().generation(), c.generation) << c.name;
  }
}

// Header fields and the region layout, one field per row, in both slots.
struct FieldCase {
  const char *name;
  // Changes the built package so that the open must fail; there are no rows that succeed.
  std::function<void(Package &)> change;
  ErrorCode code;
  std::string message;
  // Builds the package with a Media region, for rules that apply only when one is present.
  bool media = false;
};

TEST(ZjOpen, HeaderAndRegionRules) {
  // The new value is a function of the package because offsets and sizes are known only after the
  // build. The field is patched in both slots; a change in one alone would be reported as
  // differing slots of one generation.
  auto field = [](uint64_t offset, int n, std::function<uint64_t(Package &)> value) {
    return [=](Package &p) { p.patch_header(offset, value(p), n); };
  };
  // Shorthand for a value that does not depend on the package, such as a version number or a size
  // at a limit.
  auto set = [&](uint64_t offset, int n, uint64_t v) {
    return field(offset, n, [v](Package &) { return v; });
  };
  // Each row names the first rule that its change breaks, so the messages also fix the order of
  // the checks. An archive size one byte short is caught at the integrity table, the last region,
  // whose end then lies outside. For the block index row, size / 24 + 1 entries of 24 bytes are
  // always more than the archive holds.
  const FieldCase cases[] = {
      {"major 1", set(4, 2, 1), ErrorCode::unsupported, "unsupported ZJ identity or version"},
      {"minor 1", set(6, 2, 1), ErrorCode::unsupported, "unsupported ZJ identity or version"},
      {"minor 4", set(6, 2, 4), ErrorCode::unsupported, "unsupported ZJ identity or version"},
      {"header size 255", set(8, 4, 255), ErrorCode::unsupported,
       "unsupported ZJ identity or version"},
      {"layout 2", set(12, 2, 2), ErrorCode::unsupported,
       "unsupported ZJ header layout or feature bits"},
      {"feature bits", set(14, 2, 1), ErrorCode::unsupported,
       "unsupported ZJ header layout or feature bits"},
      {"check size 8192", set(224, 4, 8192), ErrorCode::format,
       "invalid check size or nonzero reserved header bytes"},
      {"reserved byte", set(251, 1, 1), ErrorCode::format,
       "invalid check size or nonzero reserved header bytes"},
      {"archive size beyond the file", field(16, 8, [](Package &p) { return p.bytes.size() + 1; }),
       ErrorCode::bounds, "declared archive size exceeds the physical file"},
      {"archive size one short", field(16, 8, [](Package &p) { return p.bytes.size() - 1; }),
       ErrorCode::bounds, "integrity table range is invalid"},
      {"Catalog size 127", set(32, 8, 127), ErrorCode::bounds, "Catalog range or size is invalid"},
      {"Catalog size above 16 MiB", set(32, 8, (16u << 20) + 1), ErrorCode::bounds,
       "Catalog range or size is invalid"},
      {"Catalog beyond the archive", set(24, 8, uint64_t(1) << 62), ErrorCode::bounds,
       "Catalog range or size is invalid"},
      {"Manifest size 95", set(80, 8, 95), ErrorCode::bounds, "Manifest range or size is invalid"},
      {"Manifest at the archive end", field(72, 8, [](Package &p) { return p.bytes.size(); }),
       ErrorCode::bounds, "Manifest range or size is invalid"},
      {"block count above 2^32", set(96, 8, (uint64_t(1) << 32) + 1), ErrorCode::format,
       "block count and integrity size disagree"},
      {"integrity size not a multiple of 4",
       field(112, 8, [](Package &p) { return p.integrity_size + 2; }), ErrorCode::format,
       "block count and integrity size disagree"},
      {"Data offset 8208", set(56, 8, 8208), ErrorCode::format,
       "nonempty block table is missing a region"},
      {"integrity offset 0", set(104, 8, 0), ErrorCode::format,
       "nonempty block table is missing a region"},
      {"Data size the whole archive", field(64, 8, [](Package &p) { return p.bytes.size(); }),
       ErrorCode::format, "nonempty block table is missing a region"},
      {"no blocks but a Data size",
       [](Package &p) {
         // Only the block count is cleared. The Data fields still describe the chunks, and a
         // package without blocks must not have any.
         p.patch_header(96, 0, 8);
       },
       ErrorCode::format, "empty block tables disagree with Data fields"},
      {"absent Media region with an offset", set(40, 8, 16), ErrorCode::format,
       "absent Media region has nonzero offset"},
      {"Media region of 16 bytes",
       [](Package &p) {
         // A region of 16 bytes cannot even hold the 32-byte Media header.
         p.patch_header(48, 16, 8);
       },
       ErrorCode::format, "Media region offset or size is invalid", true},
      {"Media region of 4 GiB + 1", set(48, 8, (uint64_t(4) << 30) + 1), ErrorCode::format,
       "Media region offset or size is invalid", true},
      {"Catalog before the Data end", field(24, 8, [](Package &p) { return p.catalog_offset - 16; }),
       ErrorCode::format, "archive tail does not start after the Data region"},
      {"Catalog off 16-byte alignment",
       field(24, 8, [](Package &p) { return p.catalog_offset + 8; }), ErrorCode::format,
       "archive tail does not start after the Data region"},
      {"Manifest not packed", field(72, 8, [](Package &p) { return p.manifest_offset + 16; }),
       ErrorCode::format, "Manifest is not at its packed tail offset"},
      {"block index not packed", field(88, 8, [](Package &p) { return p.index_offset + 16; }),
       ErrorCode::format, "hot block index is not at its packed tail offset"},
      {"integrity table not packed",
       field(104, 8, [](Package &p) { return p.integrity_offset - 16; }), ErrorCode::format,
       "integrity table is not at its packed tail offset"},
      {"Catalog not packed after the Media region",
       field(24, 8, [](Package &p) { return p.catalog_offset + 16; }), ErrorCode::format,
       "Catalog is not at its packed tail offset", true},
      {"block index runs past the archive",
       field(96, 8, [](Package &p) { return (p.bytes.size() / 24) + 1; }), ErrorCode::bounds,
       "hot block index range is invalid"},
      {"one trailing byte",
       [](Package &p) {
         // The declared size is raised together with the file, so the extra byte is inside the
         // archive but belongs to no region. The byte has to be appended first, because the new
         // size is taken from the vector.
         p.bytes.push_back(0);
         p.patch_header(16, p.bytes.size(), 8);
       },
       ErrorCode::bounds, "archive has trailing or unaccounted bytes"},
      {"nonzero byte between Catalog and Manifest",
       [](Package &p) {
         // Makes sure that there is padding to damage: without a gap the next line would change
         // the last byte of the Catalog. A failure here leaves only this lambda, not the test.
         ASSERT_LT(p.catalog_offset + p.catalog_size, p.manifest_offset);
         p.bytes[p.manifest_offset - 1] = 1;
       },
       ErrorCode::format, "nonzero alignment padding"},
      {"Catalog digest wrong", [](Package &p) { p.bytes[p.catalog_offset + 200] ^= 1; },
       ErrorCode::integrity, "Catalog SHA-256 mismatch"},
  };
  for (const FieldCase &c : cases) {
    Builder b = c.media ? with_media() : Builder();
    if (!c.media) b.pool = "abc";  // leaves a gap after the Catalog
    Package p = b.build();
    c.change(p);
    Opened o = open_bytes(p.bytes);
    // The result is only compared, never dereferenced, so the loop can go on and report each
    // failing row.
    EXPECT_EQ(outcome(o.result), expect_text(c.code, c.message)) << c.name;
  }
}

TEST(ZjOpen, MediaHeaderRules) {
  // Fields of the 32-byte Media header, each made wrong alone.
  struct Case {
    const char *name;
    uint64_t offset;
    int n;
    uint64_t value;
  };
  // The record counts 0 and 65536 lie just outside the accepted range on either side.
  const Case cases[] = {
      {"magic", 0, 1, 'X'},          {"version", 4, 2, 2},
      {"header size", 6, 2, 64},     {"region size", 8, 8, 4096},
      {"0 records", 16, 4, 0},       {"65536 records", 16, 4, 65536},
      {"record size", 20, 2, 32},    {"reserved", 22, 2, 1},
      {"records offset", 24, 4, 64}, {"payload offset", 28, 4, 112},
  };
  for (const Case &c : cases) {
    Package p = with_media().build();
    // Writes the value low byte first: 65536 in four bytes becomes 00 00 01 00. No reseal is
    // needed, since the Media header is outside the slots.
    for (int k = 0; k < c.n; k++) p.bytes[p.media_offset + c.offset + k] = uint8_t(c.value >> (8 * k));
    Opened o = open_bytes(p.bytes);
    EXPECT_EQ(outcome(o.result), expect_text(ErrorCode::format, "invalid Media region header"))
        << c.name;
  }
}

// Source failures at each read of the open, each with its own message.
TEST(ZjOpen, SourceReadFailures) {
  struct Case {
    const char *name;
    std::function<void(MemorySource &, const Package &)> arm;
    // The Manifest is read during the open only when there are two generations to choose between,
    // so its row needs the second one.
    bool two_generations;
    std::string expect;
  };
  // Losing one header page is survivable because the other slot is a full copy; losing both is an
  // error of the source, not of the format.
  const Case cases[] = {
      {"both header pages", [](MemorySource &s, const Package &) { s.fail_from = 0; }, false,
       expect_text(ErrorCode::io, "failed to read either header page")},
      {"slot 0 page only: slot 1 opens", [](MemorySource &s, const Package &) { s.fail_at = 0; },
       false, "ok"},
      {"the Catalog", [](MemorySource &s, const Package &p) { s.fail_at = p.catalog_offset; },
       false, expect_text(ErrorCode::io, "failed to read Catalog")},
      {"the Media header", [](MemorySource &s, const Package &p) { s.fail_at = p.media_offset; },
       false, expect_text(ErrorCode::io, "failed to read Media header")},
      {"padding between regions",
       [](MemorySource &s, const Package &p) { s.fail_at = p.catalog_offset + p.catalog_size; },
       false, expect_text(ErrorCode::io, "source read failed while validating padding")},
      {"the Manifest digest pass, not retried on the older slot",
       [](MemorySource &s, const Package &p) { s.fail_at = p.manifest_offset; }, true,
       expect_text(ErrorCode::io, "failed to read generation metadata")},
  };
  for (const Case &c : cases) {
    Builder b = with_media();
    // Leaves a gap after the Catalog. Without it there would be no padding read for the padding
    // row to fail.
    b.pool = "abc";
    Package p = b.build();
    if (c.two_generations) make_slot1_newer(p);
    auto source = std::make_unique<MemorySource>(p.bytes);
    // The source is armed before it is handed over, as the pointer is empty after the move.
    c.arm(*source, p);
    Opened o = open_source(std::move(source));
    EXPECT_EQ(outcome(o.result), c.expect) << c.name;
  }
}

// With two generations the digests of the tail are checked under the configured budgets; a
// budget or a cancellation is the caller's decision and is not retried on the older slot.
TEST(ZjOpen, TailDigestBudgetsAndCancellation) {
  struct Case {
    const char *name;
    std::function<void(zj::OpenOptions &)> set;
    std::string expect;
  };
  // Static, so that the capture-free lambdas below can name it.
  static int polls;
  // The default package has 3 blocks with 24-byte index entries and 6 slices of up to 16 KiB with
  // 4-byte checksums: one for the 5 bytes, four for the full chunk and one for the remaining 4464
  // bytes. That makes 72 + 24 = 96 bytes, so a budget of 95 fails and 96 is enough.
  const Case cases[] = {
      {"blocks", [](zj::OpenOptions &o) { o.max_blocks = 2; },
       expect_text(ErrorCode::resource_limit, "block count exceeds configured mount budget")},
      {"Manifest", [](zj::OpenOptions &o) { o.max_manifest_bytes = 100; },
       expect_text(ErrorCode::resource_limit, "Manifest exceeds configured memory budget")},
      {"index", [](zj::OpenOptions &o) { o.max_index_bytes = 3 * 24 + 4 * 6 - 1; },
       expect_text(ErrorCode::resource_limit,
                   "authenticated index exceeds configured memory budget")},
      {"index exactly at its budget", [](zj::OpenOptions &o) { o.max_index_bytes = 3 * 24 + 4 * 6; },
       "ok"},
      {"cancelled",
       [](zj::OpenOptions &o) {
         // The count is raised before the comparison, so the very first poll already cancels.
         o.is_cancelled = [](void *ctx) { return ++*static_cast<int *>(ctx) > 0; };
         o.cancellation_context = &polls;
       },
       expect_text(ErrorCode::cancelled, "archive operation cancelled")},
  };
  for (const Case &c : cases) {
    // Reset for each row. The check after the loop sees the count of the last row, so the
    // cancellation row has to stay last.
    polls = 0;
    Package p = Builder().build();
    make_slot1_newer(p);
    zj::OpenOptions options;
    c.set(options);
    Opened o = open_bytes(p.bytes, options);
    EXPECT_EQ(outcome(o.result), c.expect) << c.name;
  }
  EXPECT_EQ(polls, 1);  // polled before the first piece of the Manifest
}

// A Manifest larger than one 64 KiB digest piece is hashed in pieces, each after a poll.
TEST(ZjOpen, ManifestDigestInPieces) {
  Builder b;
  // Empty files make the Manifest grow without adding blocks.
  for (int i = 0; i < 3000; i++) b.roots[0].push_back(FileSpec{"f" + std::to_string(i), {}});
  Package p = b.build();
  // More than two full pieces, so at least three polls belong to the Manifest. The count expected
  // below rounds up: a Manifest of 140000 bytes would be 3 pieces, giving 3 + 2 = 5 polls.
  ASSERT_GT(p.manifest_size, 65536u * 2);
  make_slot1_newer(p);
  static int polls;
  // A static keeps its value when the test is repeated in one process, so it is cleared here and
  // not only initialized.
  polls = 0;
  zj::OpenOptions options;
  options.is_cancelled = [](void *) {
    polls++;
    return false;
  };
  Opened o = open_bytes(p.bytes, options);
  ASSERT_EQ(outcome(o.result), "ok");
  EXPECT_EQ(o.result.value().generation(), 2u);
  // Manifest pieces, then one piece for the block table and integrity table together.
  EXPECT_EQ(polls, int((p.manifest_size + 65535) / 65536) + 2);
}

TEST(ZjOpen, ZeroRangeChecksEveryPiece) {
  Builder b;
  b.pool = "abc";
  Package p = b.build();
  MemorySource source(p.bytes);
  // The archive works on the source by reference, so the source is declared first and outlives it.
  zj::Result<zj::Archive> r = zj::Archive::open(source, {});
  ASSERT_TRUE(r.ok());
  zj::Archive &a = r.value();
  EXPECT_TRUE(zj::detail::ArchiveAccess::zero_range(a, 5000, 0).ok());
  // 3000 zero bytes of slot padding after the first header, then a nonzero header byte.
  EXPECT_TRUE(zj::detail::ArchiveAccess::zero_range(a, 300, 3796).ok());
  // 300 + 3797 ends at 4097, one byte into slot 1, where the magic begins. The range one byte
  // shorter stops exactly at the page end, 4096.
  EXPECT_EQ(outcome(zj::detail::ArchiveAccess::zero_range(a, 300, 3797)),
            expect_text(ErrorCode::format, "nonzero alignment padding"));
  // The range starts at the last byte and runs one past the end. The failed read is reported as an
  // io error, not as bad padding.
  EXPECT_EQ(outcome(zj::detail::ArchiveAccess::zero_range(a, p.bytes.size() - 1, 2)),
            expect_text(ErrorCode::io, "source read failed while validating padding"));
}

}  // namespace
}  // namespace zjtest

namespace zjtest {
namespace {

TEST(ZjOpen, DefaultReaderAndMoves) {
  // An archive that was never opened must still answer these queries, with the default options and
  // empty tables.
  zj::Archive blank;
  EXPECT_FALSE(blank.mounted());
  EXPECT_EQ(blank.format_minor(), 2);
  EXPECT_EQ(blank.options().max_cached_blocks, 128u);
  EXPECT_EQ(blank.options().max_read_bytes, 0x1000000u);
  EXPECT_TRUE(blank.options().verify_read_blocks);
  EXPECT_TRUE(blank.snapshots().empty());

  Package p = Builder::rich().build();
  MemorySource source(p.bytes);
  zj::OpenOptions options;
  // A value to recognize the options by after the moves below.
  options.max_files = 7;
  zj::Result<zj::Archive> r = zj::Archive::open(source, options);
  ASSERT_TRUE(r.ok());
  zj::Archive moved = std::move(r).value();
  EXPECT_EQ(moved.format_minor(), 3);
  EXPECT_EQ(moved.options().max_files, 7u);
  // Assigns over an existing object, where the move before it constructed a new one. The tables
  // and the text they refer to must come along both times.
  blank = std::move(moved);
  EXPECT_EQ(blank.snapshots().size(), 3u);
  // The row holds only an offset and a length into the Catalog text, so this also shows that the
  // text is still reachable after two moves.
  EXPECT_EQ(blank.catalog_text(blank.localized()[1].language_offset,
                               blank.localized()[1].language_length),
            "en-us");
}

}  // namespace
}  // namespace zjtest
