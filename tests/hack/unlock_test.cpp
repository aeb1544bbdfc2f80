/*
 * Builds account saves in memory, runs unlock_save over them and checks the edited bytes, the
 * number of changes returned and the log line. items_of turns a table into the keys and counts a
 * save needs, and Save lays them out and remembers each offset, so that a test can spoil or read
 * back a single place. The fixture installs a table with test ids before each test and removes it
 * afterwards. Since unlock_save edits in place, log_of is handed a copy taken before the edit or a
 * freshly built save.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "tests/support/child.h"

namespace {

constexpr u32 kMagic = 0x01020304;

u32 rd(const std::vector<u8> &b, u64 off) {
  return (u32)b[off] | (u32)b[off + 1] << 8 | (u32)b[off + 2] << 16 | (u32)b[off + 3] << 24;
}
// Stores v least significant byte first, so kMagic becomes the bytes 04 03 02 01. Like rd it
// checks no bounds: off + 4 must lie within the buffer.
void wr(std::vector<u8> &b, u64 off, u32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = (u8)(v >> (8 * i));
}

// Item ids of the test table (the game's own ids are not part of this build).
const u32 kDrivers[] = {0xD0000001, 0xD0000002, 0xD0000003, 0xD0000004, 0xD0000005,
                        0xD0000006, 0xD0000007, 0xD0000008, 0xD0000009, 0xD000000A};
const u32 kVehicles[] = {0xE0000001, 0xE0000002, 0xE0000003};
const u32 kStickers[] = {0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004};

// The built-in keys and caps with the test ids, and fixed offsets for the key-less layout.
UnlockTable test_table() {
  // A copy, so that the built-in table keeps its own contents for the test that runs with it.
  UnlockTable t = *unlock_builtin_table();
  t.cats[0].ids = kDrivers;
  t.cats[0].n = std::size(kDrivers);
  t.cats[1].ids = kVehicles;
  t.cats[1].n = std::size(kVehicles);
  t.cats[2].ids = kStickers;
  t.cats[2].n = std::size(kStickers);
  return t;
}

// Everything unlock_save looks up, as {key, element count}; a count of -1 marks a scalar.
struct Item {
  u32 key;
  i64 count;
};

std::vector<Item> items_of(const UnlockTable &t) {
  std::vector<Item> v = {{UNLOCK_KEY_CUP, 16}, {UNLOCK_KEY_FLAGS, 16}, {UNLOCK_KEY_MIRROR, -1}};
  for (const UnlockCategory &c : t.cats) {
    // The arrays are as long as the cap, not as the list of test ids, which leaves free places
    // behind the added items.
    v.push_back({c.list.hash, c.cap});
    v.push_back({c.state.hash, c.cap});
    // A hash of 0 marks a category without a mask array; without this test the save would get an
    // entry with key 0.
    if (c.mask.hash) v.push_back({c.mask.hash, c.cap});
  }
  return v;
}

// An account save: the header, the key table, then the arrays (4-byte aligned, zero-filled).
struct Save {
  std::vector<u8> b;
  std::map<u32, u64> at;     // key -> offset of the array's count
  std::map<u32, u64> entry;  // key -> offset of the key entry

  // Lays the items out in the given order. A size of 0 makes the buffer exactly as long as the
  // arrays need; any other size must be at least that, because the writes below are unchecked.
  explicit Save(const std::vector<Item> &items, u64 size = 0) {
    // 32 bytes of header and 8 per entry: three items would end the key table at 56. The same
    // value goes into the header at byte 8 and is where the first array starts.
    u64 end = 32 + 8 * items.size();
    u64 off = end;
    for (const Item &i : items)
      if (i.count >= 0) off += 4 + 4 * (u64)i.count;
    b.assign(size ? size : off, 0);
    wr(b, 0, kMagic);
    wr(b, 8, (u32)end);
    off = end;
    for (size_t k = 0; k < items.size(); ++k) {
      u64 e = 32 + 8 * k;
      entry[items[k].key] = e;
      wr(b, e, items[k].key);
      // A scalar has its value in the second word of its own entry, so it gets no array and no
      // place in the offset map. The word stays 0, which stands for closed.
      if (items[k].count < 0) continue;
      at[items[k].key] = off;
      wr(b, e + 4, (u32)off);
      wr(b, off, (u32)items[k].count);
      off += 4 + 4 * (u64)items[k].count;
    }
  }
  // Skips the 4-byte count in front of the elements: element 15 lies 64 bytes after the array's
  // offset. A key without an array makes at() throw instead of reading a wrong place.
  u32 get(u32 key, u32 i) const { return rd(b, at.at(key) + 4 + 4ull * i); }
  void set(u32 key, u32 i, u32 v) { wr(b, at.at(key) + 4 + 4ull * i, v); }
  u32 scalar(u32 key) const { return rd(b, entry.at(key) + 4); }
};

// The log of one edit of a copy of the save, made in a child process.
std::string log_of(const std::vector<u8> &bytes, const UnlockTable *t) {
  // The table is set again inside the child, so a caller can log with another table than the
  // fixture's, or with null for the built-in one.
  ChildResult r = run_in_child([&] {
    std::vector<u8> copy = bytes;
    unlock_set_table(t);
    unlock_save(copy.data(), copy.size());
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

// GoogleTest makes a new fixture object for each test, so a test may change its table without
// affecting the next. TearDown has to take the pointer back before the table goes away with the
// object.
class Unlock : public ::testing::Test {
 protected:
  void SetUp() override { unlock_set_table(&table); }
  void TearDown() override { unlock_set_table(nullptr); }
  UnlockTable table = test_table();
  const UnlockCategory &drivers = table.cats[0];
};

TEST_F(Unlock, FreshSaveOwnsEverything) {
  Save s(items_of(table));
  s.set(UNLOCK_KEY_FLAGS, 0, 0x11);
  // Ten drivers, three vehicles and four stickers, then one change each for the cup, the flag and
  // mirror mode: 20.
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 10 + 3 + 4 + 3);
  for (const UnlockCategory &c : table.cats) {
    for (size_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(s.get(c.list.hash, (u32)i), c.ids[i]) << c.name << " " << i;
      EXPECT_EQ(s.get(c.state.hash, (u32)i), c.new_state) << c.name << " " << i;
    }
    // The place right after the last added item must still be empty.
    EXPECT_EQ(s.get(c.list.hash, (u32)c.n), 0u) << c.name;
    EXPECT_EQ(s.get(c.state.hash, (u32)c.n), 0u) << c.name;
  }
  // One bit for each place that was filled: ten drivers in places 0 to 9 give 0x3FF.
  EXPECT_EQ(s.get(drivers.mask.hash, 0), 0x3FFu);
  EXPECT_EQ(s.get(drivers.mask.hash, 1), 0u);
  EXPECT_EQ(s.get(UNLOCK_KEY_CUP, 15), 2u);
  EXPECT_EQ(s.get(UNLOCK_KEY_CUP, 14), 0u);
  // Bit 15 is added to the 0x11 set above; the bits already there must survive.
  EXPECT_EQ(s.get(UNLOCK_KEY_FLAGS, 0), 0x8011u);
  EXPECT_EQ(s.scalar(UNLOCK_KEY_MIRROR), 1u);

  EXPECT_EQ(log_of(Save(items_of(table)).b, &table),
            "[host] unlock: drivers +10,vehicles +3,stickers +4; bonus cup open; mirror open "
            "(KZV_UNLOCK_ALL)\n");
  // A second edit finds nothing left to do.
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 0);
}

TEST_F(Unlock, DriversAlreadyOwnedAreNotAddedAgain) {
  Save s(items_of(table));
  // Place 9 holds the first id and place 0 the last, so an edit that compared place by place
  // instead of searching the list would add drivers again.
  for (u32 i = 0; i < drivers.n; ++i) s.set(drivers.list.hash, 9 - i, drivers.ids[i]);  // reversed
  s.set(UNLOCK_KEY_CUP, 15, 3);
  std::vector<u8> before = s.b;
  // Three vehicles, four stickers, the flag and mirror mode; neither the drivers nor the cup,
  // already at 3, count as changes.
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 3 + 4 + 1 + 1);
  // Twelve places: the ten owned drivers in their reversed order and two behind them that must
  // stay empty.
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(s.get(drivers.list.hash, i), rd(before, s.at[drivers.list.hash] + 4 + 4 * i));
  // The mask marks newly added items, so it stays 0 when no driver is added.
  EXPECT_EQ(s.get(drivers.mask.hash, 0), 0u);
  EXPECT_EQ(s.get(UNLOCK_KEY_CUP, 15), 3u);  // a cup already open keeps its state
  EXPECT_NE(log_of(before, &table).find("unlock: drivers +0,vehicles +3,stickers +4;"), std::string::npos);
}

TEST_F(Unlock, FullListDropsWhatDoesNotFit) {
  Save s(items_of(table));
  // Fills 995 of the 1000 places with foreign ids, so five of the ten drivers fit and the other
  // five are dropped without harming the last foreign entry.
  for (u32 i = 0; i < 995; ++i) s.set(drivers.list.hash, i, 0xA0000000 + i);
  std::vector<u8> before = s.b;
  unlock_save(s.b.data(), s.b.size());
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(s.get(drivers.list.hash, 995 + i), drivers.ids[i]);
    EXPECT_EQ(s.get(drivers.state.hash, 995 + i), 3u);
  }
  EXPECT_EQ(s.get(drivers.list.hash, 994), 0xA0000000u + 994);
  // Element 31 covers places 992 to 1023, so place 995 is bit 3 and place 999 is bit 7.
  EXPECT_EQ(s.get(drivers.mask.hash, 31), 0xF8u);  // places 995..999: bits 3..7 of element 31
  EXPECT_NE(log_of(before, &table).find("unlock: drivers +5,"), std::string::npos);
}

// A list with gaps: an owned id further on is not added twice, and no owned item is overwritten.
TEST_F(Unlock, ListWithGapsKeepsEveryOwnedItem) {
  Save s(items_of(table));
  s.set(drivers.list.hash, 0, 0xA0000000);
  s.set(drivers.list.hash, 2, drivers.ids[0]);
  s.set(drivers.state.hash, 2, 7);
  s.set(drivers.list.hash, 4, 0xA0000004);
  unlock_save(s.b.data(), s.b.size());
  // The first driver is already in place 2, so the search for free places starts with the second:
  // it goes to place 1, the third to place 3 and the fourth to place 5, around the two foreign
  // ids.
  const u32 want[] = {0xA0000000, drivers.ids[1], drivers.ids[0], drivers.ids[2], 0xA0000004, drivers.ids[3]};
  for (u32 i = 0; i < std::size(want); ++i) EXPECT_EQ(s.get(drivers.list.hash, i), want[i]) << i;
  EXPECT_EQ(s.get(drivers.state.hash, 2), 7u);
  EXPECT_EQ(s.get(drivers.state.hash, 1), 3u);
  // Bits 1 and 3 give 0x00A, bits 5 to 11 give 0xFE0. Place 2 stays unmarked because its driver
  // was owned before.
  EXPECT_EQ(s.get(drivers.mask.hash, 0), 0xFEAu);  // places 1, 3 and 5 to 11
  EXPECT_EQ(s.get(drivers.list.hash, 11), drivers.ids[9]);
  EXPECT_EQ(s.get(drivers.list.hash, 12), 0u);
}

// The layout without a key table: every array at its fixed offset, only at the one known size.
Save keyless(const UnlockTable &t, u64 size) {
  Save keyed(items_of(t));
  std::vector<u8> b(size, 0);
  u64 off = 64;
  std::map<u32, u64> at;
  for (const Item &i : items_of(t)) {
    // A scalar lives in the key table, which this layout does not have, so mirror mode has no
    // place here.
    if (i.count < 0) continue;
    at[i.key] = off;
    wr(b, off, (u32)i.count);
    off += 4 + 4 * (u64)i.count;
  }
  keyed.b = b;
  keyed.at = at;
  // With no entries left, scalar() throws on this save instead of reading an offset of the keyed
  // layout.
  keyed.entry.clear();
  return keyed;
}

// Copies the offsets at which keyless put each array's count, so table and save agree by
// construction.
void set_fallbacks(UnlockTable *t, const Save &s) {
  t->cup_fallback = (u32)s.at.at(UNLOCK_KEY_CUP);
  t->flag_fallback = (u32)s.at.at(UNLOCK_KEY_FLAGS);
  for (UnlockCategory &c : t->cats) {
    c.list.fallback = (u32)s.at.at(c.list.hash);
    c.state.fallback = (u32)s.at.at(c.state.hash);
    if (c.mask.hash) c.mask.fallback = (u32)s.at.at(c.mask.hash);
  }
}

TEST_F(Unlock, KeylessSaveOfTheKnownSizeUsesTheFixedOffsets) {
  Save s = keyless(table, UNLOCK_KEYLESS_SIZE);
  // SetUp has already installed this table; the edit must see the offsets through that pointer.
  set_fallbacks(&table, s);
  // Two extras instead of three: the cup and the flag, as mirror mode cannot be stored.
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 10 + 3 + 4 + 2);
  EXPECT_EQ(s.get(drivers.list.hash, 9), drivers.ids[9]);
  EXPECT_EQ(s.get(table.cats[2].state.hash, 3), 1u);
  EXPECT_EQ(s.get(UNLOCK_KEY_CUP, 15), 2u);
  EXPECT_EQ(s.get(UNLOCK_KEY_FLAGS, 0), 0x8000u);
  EXPECT_NE(log_of(keyless(table, UNLOCK_KEYLESS_SIZE).b, &table).find("; mirror not in this save (KZV_UNLOCK_ALL)"),
            std::string::npos);

  // The offsets would still fit in a file 8 bytes longer, but the size is what identifies this
  // layout, so it must be refused.
  Save other = keyless(table, UNLOCK_KEYLESS_SIZE + 8);
  std::vector<u8> before = other.b;
  EXPECT_EQ(unlock_save(other.b.data(), other.b.size()), 0);
  EXPECT_EQ(other.b, before);
}

// The build has no item lists and no fixed offsets of the category arrays: a keyed save still
// gets the bonus cup and mirror mode, a key-less one is refused.
TEST_F(Unlock, BuiltInTableAddsNoItem) {
  unlock_set_table(nullptr);
  Save s(items_of(table));
  // The cup, the flag and mirror mode; the save has all the category arrays, but there are no ids
  // to add.
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 3);
  for (const UnlockCategory &c : table.cats) EXPECT_EQ(s.get(c.list.hash, 0), 0u) << c.name;
  EXPECT_EQ(log_of(Save(items_of(table)).b, nullptr),
            "[host] unlock: the game's item lists are not in this build, so no item is added; bonus "
            "cup open; mirror open (KZV_UNLOCK_ALL)\n");

  Save k = keyless(table, UNLOCK_KEYLESS_SIZE);
  std::vector<u8> before = k.b;
  EXPECT_EQ(unlock_save(k.b.data(), k.b.size()), 0);
  EXPECT_EQ(k.b, before);
}

// One way to break a valid save; spoil changes a single property, so that a row tests one check.
struct Refused {
  const char *name;
  void (*spoil)(Save &s, const UnlockTable &t);
};

const Refused kRefused[] = {
    {"BadMagic", [](Save &s, const UnlockTable &) { wr(s.b, 0, 0x04030201); }},
    {"TableEndBelowMinimum", [](Save &s, const UnlockTable &) { wr(s.b, 8, 32); }},
    {"TableEndUnaligned", [](Save &s, const UnlockTable &) { wr(s.b, 8, rd(s.b, 8) + 4); }},
    {"TableEndPastTheFile", [](Save &s, const UnlockTable &) { wr(s.b, 8, (u32)s.b.size() + 8); }},
    {"KeyMissing", [](Save &s, const UnlockTable &t) { wr(s.b, s.entry[t.cats[1].state.hash], 0x12345678); }},
    {"MaskMissing", [](Save &s, const UnlockTable &t) { wr(s.b, s.entry[t.cats[0].mask.hash], 0x12345678); }},
    {"ArrayUnaligned", [](Save &s, const UnlockTable &t) { wr(s.b, s.entry[t.cats[0].list.hash] + 4, s.at[t.cats[0].list.hash] + 2); }},
    {"ArrayStartsPastTheFile", [](Save &s, const UnlockTable &t) { wr(s.b, s.entry[t.cats[2].list.hash] + 4, (u32)s.b.size()); }},
    {"ArrayEndsPastTheFile",
     [](Save &s, const UnlockTable &t) {
       u32 off = (u32)s.b.size() - 4 * 5000;  // 5000 elements from here end 4 bytes too late
       // The count itself is written as 5000, so that the row fails on the array's end and not on
       // an odd count.
       wr(s.b, off, 5000);
       wr(s.b, s.entry[t.cats[2].list.hash] + 4, off);
     }},
    {"CountWrapsPastTheFile", [](Save &s, const UnlockTable &) { wr(s.b, s.at[UNLOCK_KEY_CUP], 0xFFFFFFFF); }},
    {"StickersOf4999", [](Save &s, const UnlockTable &t) { wr(s.b, s.at[t.cats[2].list.hash], 4999); }},
    {"VehicleStatesOf1001", [](Save &s, const UnlockTable &t) { wr(s.b, s.at[t.cats[1].state.hash], 1001); }},
    {"CupOf15", [](Save &s, const UnlockTable &) { wr(s.b, s.at[UNLOCK_KEY_CUP], 15); }},
    {"ShorterThan40", [](Save &s, const UnlockTable &) { s.b.resize(39); }},
};

class UnlockRefused : public Unlock, public ::testing::WithParamInterface<Refused> {};

// Refusal is all or nothing: a fault in one array must keep the edit from touching the others, so
// the whole buffer is compared.
TEST_P(UnlockRefused, LeavesTheSaveAsItIs) {
  Save s(items_of(table));
  GetParam().spoil(s, table);
  std::vector<u8> before = s.b;
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 0);
  EXPECT_EQ(s.b, before);
  char line[160];
  // Uses the size after spoiling, so the row cut to 39 bytes expects 39 in the log.
  snprintf(line, sizeof line,
           "[host] unlock: account.sav (%zu bytes) is not a layout this knows: left as it is\n", before.size());
  EXPECT_EQ(log_of(before, &table), line);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Layouts, UnlockRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

// A save that is accepted but differs in the cup, the flags or mirror mode. Unlike a bad category
// array, an unusable flag array or a missing mirror key does not refuse the save; that extra is
// skipped.
struct Extra {
  const char *name;
  void (*prepare)(Save &s);
  int changes;       // beyond the 17 added items
  u32 flag0, mirror;  // flag element 0 and mirror scalar afterwards
  const char *mirror_report;
};

const Extra kExtras[] = {
    {"AllClosed", [](Save &) {}, 3, 0x8000, 1, "mirror open"},
    {"AlreadyOpen",
     [](Save &s) {
       // Any non-zero cup state or mirror value counts as open and is kept: 1 does not become 2,
       // nor 5 become 1.
       s.set(UNLOCK_KEY_CUP, 15, 1);
       s.set(UNLOCK_KEY_FLAGS, 0, 0x8001);
       wr(s.b, s.entry[UNLOCK_KEY_MIRROR] + 4, 5);
     },
     0, 0x8001, 5, "mirror open"},
    {"ShortFlagArrayIsLeftAlone", [](Save &s) { wr(s.b, s.at[UNLOCK_KEY_FLAGS], 15); }, 2, 0, 1, "mirror open"},
    {"FlagArrayOutsideIsLeftAlone", [](Save &s) { wr(s.b, s.entry[UNLOCK_KEY_FLAGS] + 4, (u32)s.b.size()); }, 2, 0, 1,
     "mirror open"},
    {"NoMirrorKey", [](Save &s) { wr(s.b, s.entry[UNLOCK_KEY_MIRROR], 0x12345678); }, 2, 0x8000, 0,
     "mirror not in this save"},
};

class UnlockExtras : public Unlock, public ::testing::WithParamInterface<Extra> {};

TEST_P(UnlockExtras, BonusCupAndMirror) {
  Save s(items_of(table));
  GetParam().prepare(s);
  std::vector<u8> before = s.b;
  EXPECT_EQ(unlock_save(s.b.data(), s.b.size()), 17 + GetParam().changes);
  EXPECT_NE(s.get(UNLOCK_KEY_CUP, 15), 0u);
  // Read at the place where the array was built, because one row points the key entry past the end
  // of the file.
  EXPECT_EQ(rd(s.b, s.at[UNLOCK_KEY_FLAGS] + 4), GetParam().flag0);
  // In the row without a mirror key the renamed entry is read, which shows that its value was not
  // written.
  EXPECT_EQ(s.scalar(UNLOCK_KEY_MIRROR), GetParam().mirror);
  EXPECT_NE(log_of(before, &table).find(std::string("; bonus cup open; ") + GetParam().mirror_report + " (KZV_UNLOCK_ALL)\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Save, UnlockExtras, ::testing::ValuesIn(kExtras),
                         [](const ::testing::TestParamInfo<Extra> &i) { return std::string(i.param.name); });

}  // namespace
