// The Catalog: header, tables, relations between rows, text and Media references, and the
// extensions, one broken rule per row with its exact outcome; the valid variants beside them.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/fs/zjformat/zj_int.h"
#include "tests/zj/zj_test_util.h"

namespace zjtest {
namespace {

using zj::ErrorCode;

// Offsets inside the Catalog of the default package's tables (one row each).
constexpr uint64_t kAppTable = 128, kProgTable = 208, kSnapTable = 272;

// A second application holding one DLC snapshot without a program.
void add_dlc_app(Builder &b, uint64_t id, uint8_t platform) {
  // The ranges start at the current ends of the tables. first_snapshot is read before the push
  // below, so it is the index of the snapshot added here: 1 if one snapshot was there before.
  App a;
  a.id = id;
  a.platform = platform;
  // The flags have to agree with the kinds of snapshot present: 2 goes with the type 2 snapshot
  // below, and 3 is used further down for a base and a DLC together. The empty program range needs
  // kNone as its start, because a start of 0 is rejected.
  a.flags = 2;
  a.first_program = kNone;
  a.program_count = 0;
  a.first_snapshot = uint32_t(b.snaps.size());
  a.first_localized = uint32_t(b.locs.size());
  b.apps.push_back(a);
  Snap s;
  s.program_index = kNone;
  s.type = 2;
  b.snaps.push_back(s);
}

// The application's title makes it carry native metadata, taken from its snapshot 0.
void with_title(Builder &b, const std::string &title = "Game") {
  b.apps[0].title_offset = b.text(title);
  b.apps[0].title_length = uint32_t(title.size());
  // A title needs this source snapshot: with kNone here the Catalog fails with "native metadata
  // exists without a source snapshot". The reverse fails as well, a metadata snapshot on an
  // application that has no metadata.
  b.apps[0].metadata_snapshot = 0;
}

// Two programs (ids 0x...1000 and 0x...2000) of application 0, one snapshot each.
void two_programs(Builder &b) {
  // Program and snapshot have to name each other: program 1 starts its range at snapshot 1, and
  // snapshot 1 has program_index 1. Both counts grow to 2 so that the application's ranges still
  // cover the tables.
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

// Localized entries of application 0, one per tag, each with a title.
void with_localized(Builder &b, std::initializer_list<const char *> tags) {
  // This also sets the metadata snapshot, so the entries join an application whose native metadata
  // already has its source.
  with_title(b);
  for (const char *tag : tags) {
    Loc l;
    l.language_offset = b.text(tag);
    l.language_length = uint32_t(strlen(tag));
    // An entry needs a title or an icon to be valid. The one-byte title satisfies that, and cases
    // that remove it show the failure.
    l.title_offset = b.text("T");
    l.title_length = 1;
    b.locs.push_back(l);
  }
  // The count is the size of the whole table, which is right only while application 0 owns all
  // localized rows.
  b.apps[0].localized_count = uint32_t(b.locs.size());
}

// Appends one record per type with the same three payload bytes. The position in the list is the
// index that icon_index, xdsc_index and first_opaque refer to, provided no record was added
// before.
void with_media(Builder &b, std::initializer_list<uint16_t> types) {
  for (uint16_t t : types) b.media.push_back(MediaRecord{t, {1, 2, 3}});
}

// A row breaks its rule in one of two places: change edits the rows before they are built, and
// patch overwrites bytes of the finished package, which reaches reserved bytes and header fields.
// Rows that leave patch out get an empty function, which run skips.
struct Case {
  const char *name;
  std::function<void(Builder &)> change;
  std::string expect;                                // "ok" or the exact outcome
  std::function<void(Package &)> patch = nullptr;   // applied to the built bytes
};

// Both helpers put the error code and the message into the expected text, so the right message
// under the wrong code still fails the test.
std::string f(const char *m) { return expect_text(ErrorCode::format, m); }
std::string b_(const char *m) { return expect_text(ErrorCode::bounds, m); }

// A fresh Builder per case keeps one row's change from reaching the next. The order is change,
// build, patch, open, compare. The check is EXPECT, so a failing row is reported by name and the
// remaining rows still run.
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

// Used by rows whose fault exists only in the built bytes.
auto none = [](Builder &) {};
auto patch = [](uint64_t offset, uint64_t v, int n) {
  // The returned function runs after this call has ended, so it must hold offset, v and n by
  // value.
  return [=](Package &p) { p.patch_catalog(offset, v, n); };
};

// The default Catalog is 392 bytes: a header of 128, then one application row of 80, one program
// row of 64 and one snapshot row of 120. Hence byte 127 is the last header byte, and a snapshot
// count of 3 would need 272 + 3 * 120 = 632 bytes. The localized table is empty, and giving it the
// offset 392 is an error even though that is where the rows end.
TEST(ZjCatalog, HeaderAndTables) {
  const std::string header = f("invalid ZjCatalogHeader");
  // The limits have to be tested before the table ranges. 4097 applications of 80 bytes would also
  // run past the Catalog's end, yet the expected result is the resource limit and not a bounds
  // error.
  const std::string limits =
      expect_text(ErrorCode::resource_limit, "Catalog count outside version 0.2 limits");
  run({
      {"magic", none, header, patch(0, 'X', 1)},
      {"version", none, header, patch(4, 2, 2)},
      {"header size", none, header, patch(6, 120, 2)},
      {"Catalog size field", none, header, patch(8, 8, 1)},
      {"reserved word at 16", none, header, patch(16, 1, 4)},
      {"reserved word at 44", none, header, patch(44, 1, 4)},
      {"reserved bytes at 112", none, header, patch(127, 1, 1)},
      {"no applications", none, limits, patch(20, 0, 4)},
      {"4097 applications", none, limits, patch(20, 4097, 4)},
      {"16385 programs", none, limits, patch(24, 16385, 4)},
      {"no snapshots", none, limits, patch(28, 0, 4)},
      {"65537 snapshots", none, limits, patch(28, 65537, 4)},
      {"16385 localized", none, limits, patch(32, 16385, 4)},
      {"32769 dependencies", none, limits, patch(36, 32769, 4)},
      {"4097 extensions", none, limits, patch(40, 4097, 4)},
      {"program table moved", none, b_("Catalog table offset or size is invalid"),
       patch(56, kProgTable + 8, 8)},
      {"empty localized table with an offset", none, f("empty Catalog table has nonzero offset"),
       patch(72, 392, 8)},
      {"table past the Catalog end", none, b_("Catalog table offset or size is invalid"),
       patch(28, 3, 4)},
      {"string pool moved", [](Builder &b) { b.pool = "x"; },
       b_("Catalog string pool range is invalid"), patch(96, 400, 8)},
      {"string pool too large", [](Builder &b) { b.pool = "x"; },
       b_("Catalog string pool range is invalid"), patch(104, 100, 8)},
      {"trailing bytes", [](Builder &b) { b.catalog_trailing = 8; },
       f("Catalog has unaccounted trailing bytes")},
  });
}

// The application key covers platform and id: the same id is accepted on platform 1 and rejected
// as a duplicate on platform 0. Where a limit is tested from both sides, the accepted neighbour
// stands beside the rejected value, such as titles of 4096 and 4097 bytes.
TEST(ZjCatalog, Applications) {
  run({
      {"id 0", [](Builder &b) { b.apps[0].id = 0; }, f("invalid ZjApplication fields")},
      {"platform 3", [](Builder &b) { b.apps[0].platform = 3; }, f("invalid ZjApplication fields")},
      {"flags 4", [](Builder &b) { b.apps[0].flags = 4; }, f("invalid ZjApplication fields")},
      {"reserved bytes", none, f("invalid ZjApplication fields"), patch(kAppTable + 79, 1, 1)},
      {"same id on another platform", [](Builder &b) { add_dlc_app(b, b.apps[0].id, 1); }, "ok"},
      {"same id on the same platform", [](Builder &b) { add_dlc_app(b, b.apps[0].id, 0); },
       f("application keys are not sorted and unique")},
      {"lower id after", [](Builder &b) { add_dlc_app(b, 5, 0); },
       f("application keys are not sorted and unique")},
      {"no programs with first_program 0",
       [](Builder &b) {
         // The count and the start belong together. With no programs the start has to be kNone, so
         // 0 is refused although it is a valid index elsewhere.
         b.apps[0].program_count = 0;
         b.apps[0].first_program = 0;
       },
       f("empty program range must use absent sentinel")},
      {"first_program off the cursor", [](Builder &b) { b.apps[0].first_program = 1; },
       f("application program range is invalid")},
      {"no snapshots", [](Builder &b) { b.apps[0].snapshot_count = 0; },
       f("application snapshot range is invalid")},
      {"first_localized off the cursor", [](Builder &b) { b.apps[0].first_localized = 1; },
       f("application localized range is invalid")},
      {"title of 4096 bytes", [](Builder &b) { with_title(b, std::string(4096, 'a')); }, "ok"},
      {"title of 4097 bytes", [](Builder &b) { with_title(b, std::string(4097, 'a')); },
       f("invalid application display string")},
      {"title with a surrogate", [](Builder &b) { with_title(b, "a\xED\xA0\x80"); },
       f("invalid application display string")},
      {"title with a zero byte", [](Builder &b) { with_title(b, std::string("a\0b", 3)); },
       f("invalid application display string")},
      {"title past the pool",
       [](Builder &b) {
         with_title(b);
         // "Game" is 4 bytes long, so a length of 5 reaches one byte beyond the text just added to
         // the pool.
         b.apps[0].title_length = 5;
       },
       f("invalid application display string")},
      {"absent title with a length",
       [](Builder &b) { b.apps[0].title_length = 1; }, f("invalid application display string")},
      {"icon without a Media region",
       [](Builder &b) {
         with_title(b);
         b.apps[0].icon_index = 0;
       },
       b_("application media reference is out of range")},
      {"icon of a valid record",
       [](Builder &b) {
         with_title(b);
         with_media(b, {1});
         b.apps[0].icon_index = 0;
       },
       "ok"},
      {"opaque range past the records",
       [](Builder &b) {
         with_title(b);
         with_media(b, {5});
         // The range covers records 0 and 1, but only record 0 exists.
         b.apps[0].first_opaque = 0;
         b.apps[0].opaque_count = 2;
       },
       b_("opaque metadata range is invalid")},
      {"opaque record already an icon",
       [](Builder &b) {
         with_title(b);
         with_media(b, {5});
         // The expected message is the one for the opaque reference, so pointing an icon at a type
         // 5 record does not stop the open by itself. The clash appears when the opaque range
         // claims the same record.
         b.apps[0].icon_index = 0;
         b.apps[0].first_opaque = 0;
         b.apps[0].opaque_count = 1;
       },
       b_("opaque media reference is invalid")},
      {"empty opaque range starting at 3", [](Builder &b) { b.apps[0].first_opaque = 3; },
       f("empty opaque range has invalid start")},
      {"empty opaque range starting at 0", [](Builder &b) { b.apps[0].first_opaque = 0; }, "ok"},
      {"a program outside every application", [](Builder &b) { b.progs.push_back(Prog{}); },
       f("Catalog application ranges do not cover their tables")},
      {"base flag without a base snapshot", [](Builder &b) { b.apps[0].flags = 3; },
       f("application base/DLC flags disagree with snapshots")},
      {"title without a metadata snapshot",
       [](Builder &b) {
         with_title(b);
         // Undoes only the part of with_title that names the source and leaves the title in place.
         b.apps[0].metadata_snapshot = kNone;
       },
       f("native metadata exists without a source snapshot")},
      {"metadata snapshot of another application",
       [](Builder &b) {
         // The new id is higher than that of application 0, which keeps the application rows
         // sorted. Its snapshot becomes row 1, an existing snapshot but one that application 0
         // does not own.
         add_dlc_app(b, 0x0100000000009000, 0);
         with_title(b);
         b.apps[0].metadata_snapshot = 1;
       },
       f("metadata source snapshot is not an eligible snapshot of this application")},
      {"metadata snapshot without metadata", [](Builder &b) { b.apps[0].metadata_snapshot = 0; },
       f("metadata source snapshot has no native metadata")},
  });
}

// These rows link three tables in both directions: applications hold ranges of programs and
// snapshots, programs hold a range of snapshots, and snapshots name their program. To break one
// link, a case often has to adjust the others so that an earlier check does not answer first.
TEST(ZjCatalog, ProgramsAndSnapshots) {
  run({
      {"program id 0", [](Builder &b) { b.progs[0].id = 0; }, f("invalid ZjProgram fields")},
      {"program of a missing application", [](Builder &b) { b.progs[0].application_index = 1; },
       f("invalid ZjProgram fields")},
      {"program kind 3", [](Builder &b) { b.progs[0].kind = 3; }, f("invalid ZjProgram fields")},
      {"program flags 2", [](Builder &b) { b.progs[0].flags = 2; }, f("invalid ZjProgram fields")},
      {"program reserved word", none, f("invalid ZjProgram fields"), patch(kProgTable + 14, 1, 2)},
      {"content ID flag without a value", [](Builder &b) { b.progs[0].flags = 1; },
       f("program content ID flag/value mismatch")},
      {"content ID value without the flag", [](Builder &b) { b.progs[0].content_id[15] = 1; },
       f("program content ID flag/value mismatch")},
      {"content ID with its flag",
       [](Builder &b) {
         // Flag and value have to come together; the two cases above have one without the other.
         b.progs[0].flags = 1;
         b.progs[0].content_id[0] = 1;
       },
       "ok"},
      {"program reserved tail", none, f("nonzero ZjProgram reserved field"),
       patch(kProgTable + 63, 1, 1)},
      {"two programs in order", two_programs, "ok"},
      {"programs out of order",
       [](Builder &b) {
         two_programs(b);
         // The id 5 is below that of program 0, so the rows now descend while their ranges stay
         // correct.
         b.progs[1].id = 5;
       },
       f("program rows are not sorted")},
      {"XDSC without a Media region", [](Builder &b) { b.progs[0].xdsc_index = 0; },
       b_("XDSC media reference is out of range")},
      {"XDSC of a valid record",
       [](Builder &b) {
         with_media(b, {3});
         b.progs[0].xdsc_index = 0;
       },
       "ok"},
      {"one record as icon and as XDSC",
       [](Builder &b) {
         with_title(b);
         with_media(b, {1});
         // An icon reference narrows the record to mask 6 (types 1 and 2), while an XDSC reference
         // needs mask 8 (type 3). 6 & 8 is 0, so no type could satisfy both uses.
         b.apps[0].icon_index = 0;
         b.progs[0].xdsc_index = 0;
       },
       b_("XDSC media reference is out of range")},
      {"legacy XDSC with two snapshots",
       [](Builder &b) {
         // The reference itself is valid here, as in the accepted case above. Only the second
         // snapshot of the program breaks the rule.
         with_media(b, {3});
         b.progs[0].xdsc_index = 0;
         b.progs[0].snapshot_count = 2;
         b.apps[0].snapshot_count = 2;
         Snap s;
         // A different version gives the second row its own sort key; equal keys would fail as
         // unsorted rows instead.
         s.numeric_version = 1;
         b.snaps.push_back(s);
       },
       f("legacy Program XDSC needs exactly one snapshot")},
      {"snapshot type 5", [](Builder &b) { b.snaps[0].type = 5; }, f("invalid ZjSnapshot fields")},
      {"snapshot flags 4", [](Builder &b) { b.snaps[0].flags = 4; },
       f("invalid ZjSnapshot fields")},
      {"snapshot reserved word", none, f("invalid ZjSnapshot fields"), patch(kSnapTable + 6, 1, 2)},
      {"base snapshot without a program",
       [](Builder &b) { b.snaps[0].program_index = kNone; },
       f("snapshot program or Build ID association is invalid")},
      {"snapshot of a missing program", [](Builder &b) { b.snaps[0].program_index = 1; },
       f("snapshot program or Build ID association is invalid")},
      {"Build ID flag without a value", [](Builder &b) { b.snaps[0].flags = 1; },
       f("snapshot program or Build ID association is invalid")},
      {"add-on title ID on a base snapshot",
       [](Builder &b) {
         // This snapshot belongs to a program, while the add-on title ID is accepted only on a DLC
         // that has none.
         b.snaps[0].flags = 2;
         b.snaps[0].content_id[0] = 1;
       },
       f("add-on title ID needs an unassociated DLC")},
      {"add-on title ID with nonzero last bytes",
       [](Builder &b) {
         add_dlc_app(b, 0x0100000000009000, 0);
         b.snaps[1].flags = 2;
         b.snaps[1].content_id[0] = 1;
         // The ID may fill bytes 0 to 7 only. Byte 8 is the first that must stay zero, whereas the
         // next case sets byte 7 and is accepted.
         b.snaps[1].content_id[8] = 1;
       },
       f("add-on title ID needs an unassociated DLC")},
      {"add-on title ID on an unassociated DLC",
       [](Builder &b) {
         add_dlc_app(b, 0x0100000000009000, 0);
         b.snaps[1].flags = 2;
         b.snaps[1].content_id[7] = 1;
       },
       "ok"},
      {"display version of 257 bytes",
       [](Builder &b) {
         b.snaps[0].display_version_offset = b.text(std::string(257, '1'));
         b.snaps[0].display_version_length = 257;
       },
       f("snapshot owner or display version is invalid")},
      {"first dependency off the cursor", [](Builder &b) { b.snaps[0].first_dependency = 1; },
       f("snapshot dependency range is invalid")},
      {"DLC without a program after the base",
       [](Builder &b) {
         // 3 combines the base bit 1 with the DLC bit 2, matching the two kinds of snapshot in the
         // range. The row without a program has to sort after those that have one.
         b.apps[0].flags = 3;
         b.apps[0].snapshot_count = 2;
         Snap s;
         s.program_index = kNone;
         s.type = 2;
         b.snaps.push_back(s);
       },
       "ok"},
      {"DLC without a program before the base",
       [](Builder &b) {
         b.apps[0].flags = 3;
         b.apps[0].snapshot_count = 2;
         // Inserting at the front moves the base snapshot to row 1, so the program's range must
         // follow it. That leaves the order of the rows as the only fault.
         b.progs[0].first_snapshot = 1;
         Snap s;
         s.program_index = kNone;
         s.type = 2;
         b.snaps.insert(b.snaps.begin(), s);
       },
       f("snapshot rows are not sorted")},
      {"equal snapshot keys",
       [](Builder &b) {
         b.apps[0].snapshot_count = 2;
         b.progs[0].snapshot_count = 2;
         Snap s;
         // The identities differ, yet the rows still count as equal: the identity is not part of
         // the sort key and cannot separate them.
         s.identity[0] = 1;
         b.snaps.push_back(s);
       },
       f("snapshot rows are not sorted")},
      {"zero identity", none, f("zero snapshot identity"),
       [](Package &p) {
         // The identity takes bytes 56 to 87 of the snapshot row. These writes bypass
         // patch_catalog, so the Catalog has to be resealed after them.
         for (int k = 0; k < 32; k++) p.bytes[p.catalog_offset + kSnapTable + 56 + k] = 0;
         p.reseal_catalog();
       }},
      {"duplicate identities",
       [](Builder &b) {
         two_programs(b);
         // two_programs gives the snapshots different programs, so their sort keys stay distinct
         // and only the identities collide.
         b.snaps[0].identity[0] = 7;
         b.snaps[1].identity[0] = 7;
       },
       f("duplicate snapshot identity")},
      {"a dependency no snapshot claims", [](Builder &b) { b.deps.push_back(Dep{}); },
       f("snapshot ranges do not cover dependencies")},
      {"program named by another application",
       [](Builder &b) {
         // Application 1 is complete, with its own program and snapshot at row 1, so the fault
         // comes only from the two assignments at the end.
         App a;
         a.id = 0x0100000000009000;
         a.first_program = 1;
         a.first_snapshot = 1;
         b.apps.push_back(a);
         Prog p;
         p.id = 0x0100000000002000;
         p.application_index = 1;
         p.first_snapshot = 1;
         b.progs.push_back(p);
         Snap s;
         s.program_index = 1;
         b.snaps.push_back(s);
         // Both program rows now name application 1, with ids ending in 0500 and 2000, so they are
         // still sorted. Row 0 however lies in the range of application 0.
         b.progs[0].application_index = 1;
         b.progs[0].id = 0x0100000000000500;
       },
       f("program is outside its application range")},
      {"snapshot naming another application's program",
       [](Builder &b) {
         App a;
         a.id = 0x0100000000009000;
         a.first_program = 1;
         a.first_snapshot = 1;
         b.apps.push_back(a);
         Prog p;
         p.id = 0x0100000000002000;
         p.application_index = 1;
         // The programs swap snapshots: program 1 claims snapshot 0, and program 0 claims snapshot
         // 1. The snapshots name them accordingly, so these two tables agree and only the owning
         // applications differ.
         p.first_snapshot = 0;
         b.progs.push_back(p);
         b.progs[0].first_snapshot = 1;
         Snap s;
         s.program_index = 0;
         b.snaps.push_back(s);
         b.snaps[0].program_index = 1;
       },
       f("snapshot/program/application association is invalid")},
      {"program without snapshots", [](Builder &b) { b.progs[0].snapshot_count = 0; },
       f("program snapshot range is invalid")},
      {"program range past the table", [](Builder &b) { b.progs[0].first_snapshot = 1; },
       f("program snapshot range is invalid")},
      {"program range holding another program's snapshot",
       [](Builder &b) {
         two_programs(b);
         // The range of program 1 now holds snapshot 0, which names program 0.
         b.progs[1].first_snapshot = 0;
       },
       f("program snapshot range is not an exact association")},
      {"snapshot no program claims",
       [](Builder &b) {
         // The application covers both snapshots, but the program's own count is left alone, so no
         // program range reaches row 1 even though its key is in order.
         b.apps[0].snapshot_count = 2;
         Snap s;
         s.numeric_version = 1;
         b.snaps.push_back(s);
       },
       f("program snapshot table has an unassociated row")},
  });
}

// A tag passes through several checks with their own messages. Segments before a dash give
// "invalid language tag" when empty or 9 long, and the last segment gives "invalid language tag
// segment". "EN" and "en_us" have acceptable segment lengths and fail on their characters. The
// 64-byte tag is stopped as an invalid entry, before its segments are judged. In that case the
// temporary string lives until the with_localized call returns, so the pointer in the list stays
// valid.
TEST(ZjCatalog, LocalizedEntriesAndDependencies) {
  run({
      {"en-us", [](Builder &b) { with_localized(b, {"en-us"}); }, "ok"},
      {"de, en, zh-hans in order", [](Builder &b) { with_localized(b, {"de", "en", "zh-hans"}); },
       "ok"},
      {"en--us", [](Builder &b) { with_localized(b, {"en--us"}); }, f("invalid language tag")},
      {"-en", [](Builder &b) { with_localized(b, {"-en"}); }, f("invalid language tag")},
      {"segment of 9 before a dash", [](Builder &b) { with_localized(b, {"abcdefghi-x"}); },
       f("invalid language tag")},
      {"en-", [](Builder &b) { with_localized(b, {"en-"}); }, f("invalid language tag segment")},
      {"last segment of 9", [](Builder &b) { with_localized(b, {"en-abcdefghi"}); },
       f("invalid language tag segment")},
      {"EN", [](Builder &b) { with_localized(b, {"EN"}); },
       f("language tag is not lowercase ASCII BCP 47")},
      {"en_us", [](Builder &b) { with_localized(b, {"en_us"}); },
       f("language tag is not lowercase ASCII BCP 47")},
      {"unsorted", [](Builder &b) { with_localized(b, {"fr", "en"}); },
       f("localized languages are duplicate or unsorted")},
      {"duplicate", [](Builder &b) { with_localized(b, {"en", "en"}); },
       f("localized languages are duplicate or unsorted")},
      {"prefix first", [](Builder &b) { with_localized(b, {"en", "en-us"}); }, "ok"},
      {"language of 64 bytes", [](Builder &b) { with_localized(b, {std::string(64, 'a').c_str()}); },
       f("invalid localized entry")},
      {"no language",
       [](Builder &b) {
         with_localized(b, {"en"});
         b.locs[0].language_offset = kNone;
         b.locs[0].language_length = 0;
       },
       f("invalid localized entry")},
      {"neither title nor icon",
       [](Builder &b) {
         with_localized(b, {"en"});
         b.locs[0].title_offset = kNone;
         b.locs[0].title_length = 0;
       },
       f("invalid localized entry")},
      {"icon only",
       [](Builder &b) {
         with_localized(b, {"en"});
         with_media(b, {2});
         // With the title gone, the icon alone has to make the entry valid; its record is of type
         // 2, which the icon mask allows.
         b.locs[0].title_offset = kNone;
         b.locs[0].title_length = 0;
         b.locs[0].icon_index = 0;
       },
       "ok"},
      {"icon out of range",
       [](Builder &b) {
         with_localized(b, {"en"});
         // No Media record was added, so even index 0 is out of range.
         b.locs[0].icon_index = 0;
       },
       b_("localized icon index is out of range")},
      {"valid dependency",
       [](Builder &b) {
         // The snapshot has to claim the row, otherwise the failure would be that the snapshot
         // ranges do not cover the dependencies.
         b.snaps[0].dependency_count = 1;
         Dep d;
         // One nonzero byte is enough for a target identity. The broken variants below set it too,
         // so that they do not fail for a zero target.
         d.target[3] = 1;
         b.deps.push_back(d);
       },
       "ok"},
      {"dependency kind 0",
       [](Builder &b) {
         b.snaps[0].dependency_count = 1;
         Dep d;
         d.kind = 0;
         d.target[3] = 1;
         b.deps.push_back(d);
       },
       f("invalid dependency record")},
      {"dependency flags 2",
       [](Builder &b) {
         b.snaps[0].dependency_count = 1;
         Dep d;
         d.flags = 2;
         d.target[3] = 1;
         b.deps.push_back(d);
       },
       f("invalid dependency record")},
      {"dependency ID flag without a value",
       [](Builder &b) {
         b.snaps[0].dependency_count = 1;
         Dep d;
         // The flag promises a dependency ID, but the ID is left unset.
         d.flags = 1;
         d.target[3] = 1;
         b.deps.push_back(d);
       },
       f("dependency ID or target identity is invalid")},
      {"zero target identity",
       [](Builder &b) {
         b.snaps[0].dependency_count = 1;
         b.deps.push_back(Dep{});
       },
       f("dependency ID or target identity is invalid")},
  });
}

// Record 0 serves as icon of both the application and the localized entry, record 1 as XDSC of the
// program. The open should count those uses and work out which types remain possible for each
// record.
TEST(ZjCatalog, MediaReferencesNarrowTheirRecord) {
  Builder b;
  with_title(b);
  with_media(b, {1, 3});
  b.apps[0].icon_index = 0;
  b.progs[0].xdsc_index = 1;
  with_localized(b, {"en"});
  b.locs[0].icon_index = 0;
  Package p = b.build();
  Opened o = open_bytes(p.bytes);
  ASSERT_EQ(outcome(o.result), "ok");
  const zj::Archive &a = o.result.value();
  // Bit n of a mask stands for type n. An icon may be type 1 or 2, so 2 + 4 = 6, and XDSC is type
  // 3, so 8. The second icon use leaves 6 unchanged.
  EXPECT_EQ(zj::detail::ArchiveAccess::media_expected_mask(a), (std::vector<uint8_t>{6, 8}));
  EXPECT_EQ(zj::detail::ArchiveAccess::media_use_count(a), (std::vector<uint32_t>{2, 1}));
  // The index was set on the program but is read from the snapshot. Such a transfer is unambiguous
  // only if the program has exactly one snapshot.
  EXPECT_EQ(a.snapshots()[0].xdsc_index, 1u);
  ASSERT_EQ(a.localized().size(), 1u);
  EXPECT_EQ(a.catalog_text(a.localized()[0].language_offset, a.localized()[0].language_length),
            "en");
}

TEST(ZjCatalog, Utf8Rule) {
  // Hides the outer Case inside this test.
  struct Case {
    std::string text;
    bool valid;
  };
  // The valid rows sit at the edges of the allowed ranges: C2 80 is U+0080, DF BF is U+07FF, ED 9F
  // BF is U+D7FF, EE 80 80 is U+E000. In C2 C0 the second byte is no continuation byte. The last
  // row passes its length because the plain literal would end at the zero byte and leave the valid
  // text "a".
  const Case cases[] = {
      {"plain", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xEE\x80\x80", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\x80", false},          // overlong
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xC2", false},  // truncated
      {"\xE2\x82", false},
      {"\xC2\xC0", false},
      {std::string("a\0", 2), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zj::Archive::utf8_valid(reinterpret_cast<const uint8_t *>(c.text.data()),
                                      c.text.size()),
              c.valid)
        << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace zjtest
