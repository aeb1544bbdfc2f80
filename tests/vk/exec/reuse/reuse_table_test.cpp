// The table's probing, staleness and replacement rules, and the arenas behind the entries.
#include <cstring>

#include "tests/vk/exec/reuse/reuse_rig.h"

namespace {

class ReuseTable : public ReuseRig {
 protected:
  // An entry of the current generation whose inputs match the rig's state or not.
  RuEnt *ent(u64 key, bool matching = true) {
    // Entries come from the arena, as ru_put and ru_lookup would meet them in use. That memory can
    // come back from an older generation, hence the clearing.
    RuEnt *e = static_cast<RuEnt *>(ru_arena_alloc(sizeof(RuEnt)));
    EXPECT_NE(e, nullptr);
    memset(e, 0, sizeof *e);
    e->key = key;
    e->gen = ru_cur_gen;
    e->size = (u32)sizeof(RuEnt);
    // Lookup compares this with the inputs of the current state, so adding 1 is enough to make an
    // entry that has the right key but never matches.
    e->inputs = ru_inputs_of(&ex, 0, nullptr, 0) + (matching ? 0 : 1);
    return e;
  }
  RuEnt *find(u64 key, int *seen = nullptr) {
    int s = 0;
    RuEnt *e = ru_lookup(&ex, key, &s);
    if (seen) *seen = s;
    return e;
  }
  // Keys with the same home slot.
  static u64 key_at(u32 home, u32 n) { return (u64)n << 32 | (u64)home << 17 | 1; }
};

TEST_F(ReuseTable, LookupLooksAtSixtyFourSlotsAndWraps) {
  // With 32768 slots this is 32765, so probe 63 lands on slot 60 and probe 64 on slot 61. Each
  // round starts from a reset table.
  const u32 home = RU_SLOTS - 3;  // the run wraps after slot 32767
  for (u32 pos : {63u, 64u}) {
    ru_test_reset();
    mode("1");
    submission();
    for (u32 i = 0; i < pos; i++) {
      RuSlot &s = ru_tab[(home + i) % RU_SLOTS];
      // The fillers are live and hold other keys, so the search has to step over them instead of
      // stopping or matching.
      s = RuSlot{key_at(home, 100 + i), ent(key_at(home, 100 + i)), ru_cur_gen};
    }
    const u64 k = key_at(home, 1);
    ru_tab[(home + pos) % RU_SLOTS] = RuSlot{k, ent(k), ru_cur_gen};
    int seen = 0;
    EXPECT_EQ(find(k, &seen) != nullptr, pos < 64) << "at probe " << pos;
    EXPECT_EQ(seen, pos < 64 ? 1 : 0);
  }
}

TEST_F(ReuseTable, AnEmptySlotEndsTheSearch) {
  submission();
  // key_at puts the home slot in bits 17 to 31 and n from bit 32 up, so changing n gives a new key
  // with the same home.
  const u64 k = key_at(10, 1);
  ru_tab[10] = RuSlot{key_at(10, 2), ent(key_at(10, 2)), ru_cur_gen};
  ru_tab[12] = RuSlot{k, ent(k), ru_cur_gen};  // slot 11 is empty
  EXPECT_EQ(find(k), nullptr);
  ru_tab[11] = RuSlot{key_at(10, 3), ent(key_at(10, 3)), ru_cur_gen};
  EXPECT_NE(find(k), nullptr);
}

TEST_F(ReuseTable, EntriesAreFoundForTenGenerations) {
  submission();
  const u64 k = key_at(40, 1);
  ru_put(ent(k));
  for (int i = 0; i < 10; i++) submission();
  EXPECT_NE(find(k), nullptr);
  submission();
  // Starts at 1 so that the check below cannot pass on an untouched variable.
  int seen = 1;
  EXPECT_EQ(find(k, &seen), nullptr);
  EXPECT_EQ(seen, 0) << "a stale slot does not count as seen";
}

TEST_F(ReuseTable, OtherInputsAreSeenButNotFound) {
  submission();
  const u64 k = key_at(50, 1);
  ru_put(ent(k, false));
  int seen = 0;
  EXPECT_EQ(find(k, &seen), nullptr);
  // Lets a caller tell a known key with other inputs from a key that is not there.
  EXPECT_EQ(seen, 1);
}

TEST_F(ReuseTable, PutRules) {
  submission();
  const u32 home = 70;
  const u64 k = key_at(home, 1);
  // Same key and inputs: replaced in place.
  RuEnt *a = ent(k);
  ru_put(a);
  RuEnt *b = ent(k);
  ru_put(b);
  EXPECT_EQ(ru_tab[home].e, b);
  EXPECT_EQ(ru_tab[home + 1].key, 0u);
  // Other inputs: a slot of their own.
  RuEnt *c = ent(k, false);
  ru_put(c);
  EXPECT_EQ(ru_tab[home].e, b);
  EXPECT_EQ(ru_tab[home + 1].e, c);
  // A stale slot met before an empty one takes the entry.
  ru_tab[home + 1].gen = ru_cur_gen - 11;
  // Another key with the same home: it passes the live entry b, then takes the stale slot although
  // the next one is empty.
  RuEnt *d = ent(key_at(home, 2));
  ru_put(d);
  EXPECT_EQ(ru_tab[home + 1].e, d);
  EXPECT_EQ(ru_tab[home + 1].gen, ru_cur_gen);
  EXPECT_EQ(ru_tab[home + 2].key, 0u);
}

TEST_F(ReuseTable, AFullRunTakesItsFirstStaleSlotOrNothing) {
  submission();
  const u32 home = 200;
  for (u32 i = 0; i < 64; i++) ru_tab[home + i] = RuSlot{key_at(home, 100 + i), ent(key_at(home, 100 + i)), ru_cur_gen};
  RuEnt *e = ent(key_at(home, 1));
  // All 64 slots are live, so the entry is dropped and no live one is evicted for it.
  ru_put(e);
  for (u32 i = 0; i < 64; i++) EXPECT_NE(ru_tab[home + i].e, e) << i;
  EXPECT_EQ(ru_tab[home + 64].key, 0u) << "never past 64 slots";
  ru_tab[home + 20].gen = ru_cur_gen - 11;
  ru_tab[home + 30].gen = ru_cur_gen - 11;
  ru_put(e);
  // Of the two stale slots, the one nearer the home is taken.
  EXPECT_EQ(ru_tab[home + 20].e, e);
  EXPECT_NE(ru_tab[home + 30].e, e);
}

TEST_F(ReuseTable, ArenaMemoryComesBackAfterTwelveGenerations) {
  submission();
  void *first = ru_arena_alloc(100);
  void *second = ru_arena_alloc(100);
  EXPECT_EQ(static_cast<u8 *>(second) - static_cast<u8 *>(first), 112) << "rounded up to 16";
  // A lookup can return an entry up to ten generations old, so its memory must not be handed out
  // again before that. Generation +11 still gets other memory, which leaves one generation to
  // spare.
  for (int i = 0; i < 11; i++) {
    submission();
    EXPECT_NE(ru_arena_alloc(100), first) << "generation +" << i + 1;
  }
  submission();
  EXPECT_EQ(ru_arena_alloc(100), first) << "generation +12 restarts the same arena";
}

TEST_F(ReuseTable, ArenaBlocksHoldUpToOneMebibyte) {
  submission();
  EXPECT_EQ(ru_arena_alloc(RU_BLOCK + 1), nullptr);
  // Leaves 64 bytes in the block, too few for the 128 asked for next.
  void *a = ru_arena_alloc(RU_BLOCK - 64);
  ASSERT_NE(a, nullptr);
  void *b = ru_arena_alloc(128);  // does not fit behind a: the next block
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(static_cast<u8 *>(b) < static_cast<u8 *>(a) || static_cast<u8 *>(b) >= static_cast<u8 *>(a) + RU_BLOCK - 64);
  // A request of exactly one block is still allowed, even after blocks that are partly used.
  EXPECT_NE(ru_arena_alloc(RU_BLOCK), nullptr);
}

}  // namespace
