// The Catalog's extensions: descriptors, payload layout and the six known types, one broken rule
// per row with its exact outcome, and what the valid ones leave in the reader.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/fs/zjformat/zj_int.h"
#include "tests/zj/zj_test_util.h"

namespace zjtest {
namespace {

using zj::ErrorCode;

// Gives application 0 a title and names snapshot 0 as its metadata source. The discovery types
// refuse an application that has no such source, so their cases start here. text() returns just an
// offset, so the length 4 has to be kept in step with "Game" by hand.
void with_title(Builder &b) {
  b.apps[0].title_offset = b.text("Game");
  b.apps[0].title_length = 4;
  b.apps[0].metadata_snapshot = 0;
}

// Application 0 with two programs and a snapshot each; snapshot 0 holds its native metadata.
void two_snapshots(Builder &b) {
  // The snapshot ranges have to agree across the tables: the application claims snapshots 0 and 1,
  // the new program starts at 1 with the default count of 1, and the new snapshot points back at
  // program 1. Changing one of these alone breaks the package before a case reaches its own rule.
  with_title(b);
  b.apps[0].program_count = 2;
  b.apps[0].snapshot_count = 2;
  Prog p;
  p.id = 0x0100000000002000;
  p.first_snapshot = 1;
  b.progs.push_back(p);
  Snap s;
  s.program_index = 1;
  b.snaps.push_back(s);
}

// Takes the payload third, while Ext stores it last. The defaults, scope 1 and target 0, attach
// the extension to application 0. The cases also use scope 2 for a program, 3 for a snapshot and 0
// for the Catalog, which needs kNone as its target.
Ext ext(uint32_t type, uint32_t required, std::vector<uint8_t> payload, uint16_t scope = 1,
        uint32_t target = 0) {
  return Ext{type, required, scope, target, std::move(payload)};
}

// Lays out a 16-bit count, then a length byte and the characters of each tag: "de", "en", "fr"
// take 2 + 3 * 3 = 11 bytes. Nothing is checked or sorted, so bad tags pass through as given.
// extra appends zero bytes that the count does not cover.
std::vector<uint8_t> languages(std::initializer_list<std::string> tags, size_t extra = 0) {
  Bytes p;
  p.u16(uint16_t(tags.size()));
  for (const std::string &t : tags) p.u8(uint8_t(t.size())).raw(t);
  for (size_t i = 0; i < extra; i++) p.u8(0);
  return p.v;
}

// Codes follow the 16-bit count with no length bytes, so the reader can check the count against
// the size: "JP", "US" take 2 + 2 * 2 = 6 bytes.
std::vector<uint8_t> regions(std::initializer_list<std::string> codes) {
  Bytes p;
  p.u16(uint16_t(codes.size()));
  for (const std::string &c : codes) p.raw(c);
  return p.v;
}

// A 16-byte header, whose second 16-bit word gives that size, then 8 bytes per row. Two rows make
// 16 + 2 * 8 = 32 bytes. Rows keep the caller's order, which lets a case pass unsorted ones. magic
// must stay four characters or the later fields shift.
std::vector<uint8_t> source_table(std::vector<std::pair<uint32_t, uint32_t>> rows,
                                  const char *magic = "ZJSR") {
  Bytes p;
  p.raw(magic).u16(1).u16(16).u32(uint32_t(rows.size())).u32(0);
  for (auto [kind, root] : rows) p.u32(kind).u32(root);
  return p.v;
}

// Flag 1 says that firmware holds a value; without it firmware must be 0. A row needs a firmware
// or an xdsc index, and kNone marks the latter as absent.
struct NativeRow {
  uint32_t snapshot, xdsc, firmware, flags;
};
// Same 16-byte header shape as source_table, followed by four 32-bit words per row, so one row
// makes 32 bytes.
std::vector<uint8_t> native(std::vector<NativeRow> rows) {
  Bytes p;
  p.raw("ZJNM").u16(1).u16(16).u32(uint32_t(rows.size())).u32(0);
  for (const NativeRow &r : rows) p.u32(r.snapshot).u32(r.xdsc).u32(r.firmware).u32(r.flags);
  return p.v;
}

// One snapshot's historical metadata. The first/count pairs select slices of the localized and
// opaque arrays behind the rows, and the rows together must cover both arrays: one localized entry
// beside a row with loc_count 0 is refused. A row whose defaults are left untouched carries
// nothing and is refused too.
struct HistoryRow {
  uint32_t snapshot;
  uint32_t title_offset = kNone, title_length = 0, publisher_offset = kNone, publisher_length = 0;
  uint32_t icon = kNone, xmet = kNone;
  uint32_t first_loc = 0, loc_count = 0, first_opaque = 0, opaque_count = 0, reserved = 0;
};
// The language has no default because an entry cannot do without a tag. Title and icon are
// optional one by one, but an entry lacking both is invalid.
struct HistoryLoc {
  uint32_t lang_offset, lang_length, title_offset = kNone, title_length = 0, icon = kNone;
};
// Writes a 24-byte header, 48 bytes per row, 24 per localized entry (five fields and a zero word)
// and 4 per opaque index. One row alone gives 24 + 48 = 72 bytes. The counts come from the
// vectors, so a case that needs a wrong size edits the returned bytes.
std::vector<uint8_t> history(std::vector<HistoryRow> rows, std::vector<HistoryLoc> locs = {},
                             std::vector<uint32_t> opaques = {}) {
  Bytes p;
  p.raw("ZJSM").u16(1).u16(24).u32(uint32_t(rows.size())).u32(uint32_t(locs.size()));
  p.u32(uint32_t(opaques.size())).u32(0);
  for (const HistoryRow &r : rows)
    for (uint32_t v : {r.snapshot, r.title_offset, r.title_length, r.publisher_offset,
                       r.publisher_length, r.icon, r.xmet, r.first_loc, r.loc_count,
                       r.first_opaque, r.opaque_count, r.reserved})
      p.u32(v);
  for (const HistoryLoc &l : locs)
    for (uint32_t v : {l.lang_offset, l.lang_length, l.title_offset, l.title_length, l.icon, 0u})
      p.u32(v);
  for (uint32_t o : opaques) p.u32(o);
  return p.v;
}

// History row 1 with a title from the pool.
HistoryRow titled(Builder &b, uint32_t snapshot) {
  // The fields not named here keep their defaults, so the title is all that the row carries. The
  // text goes into the builder's pool, so this has to run before build().
  HistoryRow r{snapshot};
  r.title_offset = b.text("Old");
  r.title_length = 3;
  return r;
}

// change edits the rows before the build, and expect is "ok" or the exact error text. patch is for
// faults that rows cannot express, such as a set reserved word; it edits the built bytes and can
// stay null.
struct Case {
  const char *name;
  std::function<void(Builder &)> change;
  std::string expect;
  std::function<void(Package &)> patch = nullptr;
};

// Format and bounds errors are told apart by code as well as message, so a case using the wrong
// one of these two helpers fails even if the text matches.
std::string f(const char *m) { return expect_text(ErrorCode::format, m); }
std::string b_(const char *m) { return expect_text(ErrorCode::bounds, m); }

// Each case gets a fresh Builder, so no change leaks into the next one. EXPECT_EQ lets the loop go
// on after a mismatch, and the printed name tells which row failed.
void run(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    Builder b;
    c.change(b);
    Package p = b.build();
    if (c.patch) c.patch(p);
    Opened o = open_bytes(p.bytes);
    EXPECT_EQ(outcome(o.result), c.expect) << c.name;
  }
}

// The extension descriptor table of a default package: after its three rows, at 392.
constexpr uint64_t kExtTable = 392;

// The patches rely on 32-byte descriptors: the reserved word at 10, the payload offset at 16 and
// the payload size at 24. They go through patch_catalog, which reseals the digest and CRCs;
// otherwise the reader could stop at a checksum before reaching the rule under test.
TEST(ZjCatalogExtensions, DescriptorsAndPayloadLayout) {
  const std::string descriptor = f("invalid extension descriptor");
  run({
      {"unknown optional type is skipped",
       [](Builder &b) { b.exts.push_back(ext(0x10006, 0, {1, 2, 3})); }, "ok"},
      {"unknown required type",
       [](Builder &b) { b.exts.push_back(ext(0x10006, 1, {1, 2, 3})); },
       expect_text(ErrorCode::unsupported, "unknown required Catalog extension")},
      {"required 2", [](Builder &b) { b.exts.push_back(ext(0x20000, 2, {})); }, descriptor},
      {"scope 4", [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {}, 4)); }, descriptor},
      {"Catalog scope with a target",
       [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {}, 0, 0)); }, descriptor},
      {"Catalog scope without a target",
       [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {}, 0, kNone)); }, "ok"},
      {"snapshot scope past the snapshots",
       [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {}, 3, 1)); }, descriptor},
      {"reserved word", [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {})); }, descriptor,
       [](Package &p) { p.patch_catalog(kExtTable + 10, 1, 2); }},
      {"duplicate descriptors",
       [](Builder &b) {
         // Both have the same type, scope and target, so they are equal in the sort order. The
         // order must be strictly ascending.
         b.exts.push_back(ext(0x20000, 0, {}));
         b.exts.push_back(ext(0x20000, 0, {}));
       },
       f("extensions are duplicate or unsorted")},
      {"descending types",
       [](Builder &b) {
         b.exts.push_back(ext(0x20001, 0, {}));
         b.exts.push_back(ext(0x20000, 0, {}));
       },
       f("extensions are duplicate or unsorted")},
      {"ascending targets of one type",
       [](Builder &b) {
         // The targets rise from 0 to 0xFFFFFFFF, yet the pair is refused: the scope falls from 3
         // to 0, and scope counts before target in the order.
         b.exts.push_back(ext(0x20000, 0, {}, 3, 0));
         b.exts.push_back(ext(0x20000, 0, {}, 0, kNone));
       },
       f("extensions are duplicate or unsorted")},
      {"nonzero byte between two payloads",
       [](Builder &b) {
         // Five bytes leave a gap before the next payload; the patch sets a byte in that gap.
         b.exts.push_back(ext(0x20000, 0, {1, 2, 3, 4, 5}));
         b.exts.push_back(ext(0x20001, 0, {6}));
       },
       f("nonzero extension padding"),
       [](Package &p) {
         // The second descriptor starts 32 bytes into the table and its payload offset is 16
         // further on, hence 48. The stored offset is relative to the Catalog, as patch_catalog
         // expects, so second - 1 is the last padding byte.
         uint64_t second = zj::detail::le64(p.bytes.data() + p.catalog_offset + kExtTable + 48);
         p.patch_catalog(second - 1, 1, 1);
       }},
      {"payload offset off its packed place",
       [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {1})); },
       b_("extension payload range is invalid"),
       [](Package &p) {
         // The payload must sit exactly at its packed place, so moving the stored offset 8 bytes
         // on is an error although the payload itself is unchanged.
         uint64_t at = zj::detail::le64(p.bytes.data() + p.catalog_offset + kExtTable + 16);
         p.patch_catalog(kExtTable + 16, at + 8, 8);
       }},
      {"payload past the Catalog",
       [](Builder &b) { b.exts.push_back(ext(0x20000, 0, {1})); },
       b_("extension payload range is invalid"),
       [](Package &p) { p.patch_catalog(kExtTable + 24, 64, 8); }},
      {"minor 3 without source resources", [](Builder &b) { b.minor = 3; },
       f("format version disagrees with source resources")},
      {"minor 2 with source resources",
       [](Builder &b) { b.exts.push_back(ext(0x10008, 1, source_table({{0, 0}}))); },
       f("format version disagrees with source resources")},
  });
}

TEST(ZjCatalogExtensions, DiscoveryTypes) {
  // Returns a change for one application-scoped discovery extension. Captures are by value because
  // the closure outlives this call inside the case table.
  auto discovery = [](uint32_t type, std::vector<uint8_t> payload) {
    return [=](Builder &b) {
      with_title(b);
      b.exts.push_back(ext(type, 0, payload));
    };
  };
  const std::string lang_bad = f("language extension tag is invalid");
  // Covers more than order: "en-" ends in a dash and is reported here, while "EN" and "en--us" get
  // the message above. Equal neighbours count as unsorted.
  const std::string lang_order = f("language extension tags are invalid or unsorted");
  // Used for lengths 0 and 64 and for a length that runs past the payload, such as 3 with two
  // characters left. A missing further tag is reported as truncation instead.
  const std::string lang_length = b_("language extension tag length is invalid");
  const std::string region_bad = f("region codes are invalid or unsorted");
  run({
      {"firmware", discovery(0x10001, {1, 0, 0, 0}), "ok"},
      {"firmware of 5 bytes", discovery(0x10001, {1, 0, 0, 0, 0}), f("invalid firmware extension")},
      {"firmware without a metadata snapshot",
       [](Builder &b) { b.exts.push_back(ext(0x10001, 0, {1, 0, 0, 0})); },
       f("application discovery extension needs an exact metadata source")},
      {"firmware in Catalog scope",
       [](Builder &b) {
         // The title and metadata source are in place and Catalog scope with kNone is a valid
         // descriptor, so what fails is the type's own demand for application scope.
         with_title(b);
         b.exts.push_back(ext(0x10001, 0, {1, 0, 0, 0}, 0, kNone));
       },
       f("application discovery extension needs an exact metadata source")},
      {"de, en, fr", discovery(0x10002, languages({"de", "en", "fr"})), "ok"},
      {"en, de", discovery(0x10002, languages({"en", "de"})), lang_order},
      {"en, en", discovery(0x10002, languages({"en", "en"})), lang_order},
      {"one trailing zero byte", discovery(0x10002, languages({"de", "en", "fr"}, 1)),
       f("language extension has trailing bytes")},
      {"payload of 2 bytes", discovery(0x10002, {1, 0}), f("invalid supported-language extension")},
      {"count 0", discovery(0x10002, {0, 0, 2, 'e', 'n'}), f("supported-language count is invalid")},
      {"count 65", discovery(0x10002, {65, 0, 2, 'e', 'n'}),
       f("supported-language count is invalid")},
      {"count past the tags", discovery(0x10002, {2, 0, 2, 'e', 'n'}),
       b_("truncated language extension")},
      {"tag length 0", discovery(0x10002, {1, 0, 0}), lang_length},
      {"tag length 64", discovery(0x10002, languages({std::string(64, 'a')})), lang_length},
      {"tag length past the payload", discovery(0x10002, {1, 0, 3, 'e', 'n'}), lang_length},
      {"upper case tag", discovery(0x10002, languages({"EN"})), lang_bad},
      {"doubled dash", discovery(0x10002, languages({"en--us"})), lang_bad},
      {"tag ending in a dash", discovery(0x10002, languages({"en-"})), lang_order},
      {"JP, US", discovery(0x10003, regions({"JP", "US"})), "ok"},
      {"US, JP", discovery(0x10003, regions({"US", "JP"})), region_bad},
      {"JP, JP", discovery(0x10003, regions({"JP", "JP"})), region_bad},
      {"lower case", discovery(0x10003, regions({"jp"})), region_bad},
      {"payload of 3 bytes", discovery(0x10003, {1, 0, 'J'}), f("invalid regions extension")},
      {"count beside the size", discovery(0x10003, {2, 0, 'J', 'P'}),
       f("regions extension count or size is invalid")},
      {"count 0", discovery(0x10003, {0, 0, 'J', 'P'}),
       f("regions extension count or size is invalid")},
  });
}

TEST(ZjCatalogExtensions, SourceResources) {
  auto resource = [](std::vector<uint8_t> payload, uint32_t required = 1, uint16_t scope = 1) {
    return [=](Builder &b) {
      // Source resources and minor 3 require each other. With the default minor 2 even a correct
      // table would be refused.
      b.minor = 3;
      b.exts.push_back(ext(0x10008, required, payload, scope));
    };
  };
  const std::string descriptor = f("invalid source resource descriptor");
  const std::string table = f("invalid source resource table");
  // Rows must rise strictly by kind, then root: (0, 3), (1, 2) passes although the root falls,
  // while (0, 3), (0, 2) does not. Kind 2 is refused here as well.
  const std::string row = f("invalid or unsorted source resource");
  run({
      {"two rows", resource(source_table({{0, 3}, {1, 2}})), "ok"},
      {"not required", resource(source_table({{0, 3}}), 0), descriptor},
      {"program scope", resource(source_table({{0, 3}}), 1, 2), descriptor},
      {"payload of 15 bytes", resource(std::vector<uint8_t>(15)), descriptor},
      {"magic", resource(source_table({{0, 3}}, "ZJSX")), table},
      {"no rows", resource(source_table({})), table},
      {"one byte more", [](Builder &b) {
         // One row needs 16 + 8 = 24 bytes. The 25th is refused because the size must match the
         // row count exactly.
         std::vector<uint8_t> p = source_table({{0, 3}});
         p.push_back(0);
         b.minor = 3;
         b.exts.push_back(ext(0x10008, 1, p));
       }, table},
      {"kind 2", resource(source_table({{2, 3}})), row},
      {"unsorted", resource(source_table({{0, 3}, {0, 2}})), row},
      {"repeated", resource(source_table({{1, 3}, {1, 3}})), row},
  });
  Builder b;
  b.minor = 3;
  b.exts.push_back(ext(0x10008, 1, source_table({{0, 3}, {1, 2}})));
  Opened o = open_bytes(b.build().bytes);
  // ASSERT_EQ ends the test on a failed open, before value() is called on a result that holds
  // none.
  ASSERT_EQ(outcome(o.result), "ok");
  const auto &rows = o.result.value().source_resources();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, 0u);
  EXPECT_EQ(rows[0].root_directory, 3u);
  EXPECT_EQ(rows[1].kind, 1u);
  EXPECT_EQ(rows[1].root_directory, 2u);
  // The payload has no application field; the 0 is the target of the extension's descriptor.
  EXPECT_EQ(rows[1].application_index, 0u);
}

TEST(ZjCatalogExtensions, NativeMetadata) {
  // The Media record of type 3 lands at index 0, which the XDSC rows name. Passing false leaves it
  // out, so the same row then points past the Media records.
  auto with = [](std::vector<NativeRow> rows, bool xdsc_media = true) {
    return [=](Builder &b) {
      if (xdsc_media) b.media.push_back(MediaRecord{3, {1}});
      b.exts.push_back(ext(0x10005, 1, native(rows)));
    };
  };
  const std::string row = f("invalid Snapshot Native Metadata row");
  run({
      {"XDSC row", with({{0, 0, 0, 0}}), "ok"},
      {"firmware row", with({{0, kNone, 7, 1}}), "ok"},
      {"not required",
       [](Builder &b) { b.exts.push_back(ext(0x10005, 0, native({{0, kNone, 7, 1}}))); },
       f("invalid Snapshot Native Metadata descriptor")},
      {"more rows than snapshots", with({{0, kNone, 7, 1}, {1, kNone, 7, 1}}),
       f("invalid Snapshot Native Metadata header")},
      {"no rows", with({}), f("invalid Snapshot Native Metadata header")},
      {"snapshot out of range", with({{5, kNone, 7, 1}}), row},
      {"flags 2", with({{0, kNone, 7, 2}}), row},
      {"firmware without its flag", with({{0, 0, 7, 0}}), row},
      {"neither firmware nor XDSC", with({{0, kNone, 0, 0}}), row},
      {"snapshot whose program has an XDSC",
       [](Builder &b) {
         // Two records keep both indices in range and distinct: the program uses 1 and the row
         // names 0. The error therefore comes from the snapshot having two XDSC sources.
         b.media.push_back(MediaRecord{3, {1}});
         b.media.push_back(MediaRecord{3, {2}});
         b.progs[0].xdsc_index = 1;
         b.exts.push_back(ext(0x10005, 1, native({{0, 0, 0, 0}})));
       },
       f("ambiguous or unassociated snapshot XDSC")},
      {"XDSC out of range", with({{0, 0, 0, 0}}, false),
       b_("snapshot XDSC media index out of range")},
  });
  Builder b;
  two_snapshots(b);
  b.media.push_back(MediaRecord{3, {1}});
  // Each row carries one of the two values, so the checks below also show that one snapshot's
  // value does not spill into the other.
  b.exts.push_back(ext(0x10005, 1, native({{0, kNone, 0x50000, 1}, {1, 0, 0, 0}})));
  Opened o = open_bytes(b.build().bytes);
  ASSERT_EQ(outcome(o.result), "ok");
  const auto &snaps = o.result.value().snapshots();
  EXPECT_EQ(snaps[0].required_firmware, std::optional<uint32_t>(0x50000));
  EXPECT_EQ(snaps[0].xdsc_index, kNone);
  // The row stores firmware 0 with its flag clear, which has to read as absent and not as version
  // 0.
  EXPECT_EQ(snaps[1].required_firmware, std::nullopt);
  EXPECT_EQ(snaps[1].xdsc_index, 0u);
}

TEST(ZjCatalogExtensions, MetadataHistory) {
  // Takes a function rather than finished bytes, because titles and tags must enter the pool of
  // the very Builder that is built.
  auto with = [](std::function<std::vector<uint8_t>(Builder &)> payload) {
    return [=](Builder &b) {
      two_snapshots(b);
      b.exts.push_back(ext(0x10004, 1, payload(b)));
    };
  };
  const std::string row = f("invalid or misassociated snapshot metadata row");
  // Snapshot 0 is already described by the application's own metadata, so the history holds at
  // most one row fewer than there are snapshots: with two snapshots, one row passes and two fail.
  // Zero rows and a size that disagrees with the counts end here too.
  const std::string counts = b_("Snapshot Metadata History counts or size are invalid");
  // Makes a valid localized entry with a one-letter title, so that a case can spoil a single
  // field. It adds the tag and the title to the pool on each call.
  auto lang = [](Builder &b, const char *tag) {
    HistoryLoc l{b.text(tag), uint32_t(strlen(tag))};
    l.title_offset = b.text("T");
    l.title_length = 1;
    return l;
  };
  run({
      {"row with a title", with([](Builder &b) { return history({titled(b, 1)}); }), "ok"},
      {"row with localized entries",
       with([&](Builder &b) {
         // first_loc stays 0, so a count of 2 spans both entries and leaves none uncovered.
         HistoryRow r{1};
         r.loc_count = 2;
         return history({r}, {lang(b, "de"), lang(b, "en")});
       }),
       "ok"},
      {"row naming the metadata snapshot",
       with([](Builder &b) { return history({titled(b, 0)}); }), row},
      {"row carrying nothing", with([](Builder &) { return history({HistoryRow{1}}); }), row},
      {"reserved field",
       with([](Builder &b) {
         // Starts from a titled row so that the reserved word is the one thing wrong; an empty row
         // would give the same message for another reason.
         HistoryRow r = titled(b, 1);
         r.reserved = 1;
         return history({r});
       }),
       row},
      {"no rows", with([](Builder &) { return history({}); }), counts},
      {"as many rows as snapshots",
       with([](Builder &b) { return history({titled(b, 0), titled(b, 1)}); }), counts},
      {"one byte more",
       with([](Builder &b) {
         std::vector<uint8_t> p = history({titled(b, 1)});
         p.push_back(0);
         return p;
       }),
       counts},
      {"application with one snapshot",
       [](Builder &b) {
         // With a single snapshot there is no room for history, so one row already exceeds the
         // limit. The count is checked before the row's snapshot, which would be wrong as well.
         with_title(b);
         b.exts.push_back(ext(0x10004, 1, history({titled(b, 0)})));
       },
       counts},
      {"not required",
       [](Builder &b) {
         two_snapshots(b);
         b.exts.push_back(ext(0x10004, 0, history({titled(b, 1)})));
       },
       f("invalid Snapshot Metadata History extension descriptor")},
      {"wrong magic",
       with([](Builder &b) {
         std::vector<uint8_t> p = history({titled(b, 1)});
         p[0] = 'X';
         return p;
       }),
       f("invalid Snapshot Metadata History header")},
      {"icon out of range",
       with([](Builder &b) {
         HistoryRow r{1};
         r.icon = 0;
         return history({r});
       }),
       b_("snapshot metadata Media reference is out of range")},
      {"upper case historical tag",
       with([&](Builder &b) {
         HistoryRow r{1};
         r.loc_count = 1;
         return history({r}, {lang(b, "EN")});
       }),
       f("invalid historical language tag")},
      {"unsorted historical tags",
       with([&](Builder &b) {
         HistoryRow r{1};
         r.loc_count = 2;
         return history({r}, {lang(b, "en"), lang(b, "de")});
       }),
       f("historical language tags are invalid or unsorted")},
      {"historical entry without title or icon",
       with([&](Builder &b) {
         HistoryRow r{1};
         r.loc_count = 1;
         HistoryLoc l = lang(b, "en");
         // Removing the title leaves just the tag, since the icon is kNone by default.
         l.title_offset = kNone;
         l.title_length = 0;
         return history({r}, {l});
       }),
       f("invalid historical localized metadata entry")},
      {"historical icon out of range",
       with([&](Builder &b) {
         HistoryRow r{1};
         r.loc_count = 1;
         HistoryLoc l = lang(b, "en");
         // The title stays, so the entry has content and the reader gets as far as the icon index,
         // which has no Media record behind it.
         l.icon = 0;
         return history({r}, {l});
       }),
       b_("historical localized icon index is out of range")},
      {"opaque out of range",
       with([](Builder &) {
         // The index array holds one entry, 0, and the row covers it, so the ranges are right and
         // it is the missing Media record that fails.
         HistoryRow r{1};
         r.opaque_count = 1;
         return history({r}, {}, {0});
       }),
       b_("historical opaque media index is out of range")},
      {"localized array not covered",
       with([&](Builder &b) { return history({titled(b, 1)}, {lang(b, "en")}); }),
       f("snapshot metadata ranges do not cover payload arrays")},
  });
  // The row's XMET record becomes its snapshot's.
  Builder b;
  two_snapshots(b);
  b.media.push_back(MediaRecord{4, {1}});
  // An XMET index alone is enough content for a row; it needs no title.
  HistoryRow r{1};
  r.xmet = 0;
  b.exts.push_back(ext(0x10004, 1, history({r})));
  Opened o = open_bytes(b.build().bytes);
  ASSERT_EQ(outcome(o.result), "ok");
  EXPECT_EQ(o.result.value().snapshots()[1].xmet_index, 0u);
  // Snapshot 0 has no row, so its index must stay unset.
  EXPECT_EQ(o.result.value().snapshots()[0].xmet_index, kNone);
}

}  // namespace
}  // namespace zjtest
