// Test hooks of the hacks: the table that the unlock edit works from.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Where an array of the account save is: by its key in the key table, or, in a save of the one
// known key-less size, at a fixed offset (0: no fixed offset is known).
struct UnlockKey {
  u32 hash;
  u32 fallback;
};

// One kind of item the edit adds: drivers, vehicles or stickers.
struct UnlockCategory {
  const char *name;
  const u32 *ids;  // the game's item hashes, added in this order
  size_t n;
  UnlockKey list;   // the owned items (0 = a free place)
  UnlockKey state;  // the state of each owned item, by the same index
  UnlockKey mask;   // a bit per owned item; hash 0 when the category has none
  u32 cap;          // the element count every array of the category must have
  u32 new_state;    // the state an added item gets
};

enum { UNLOCK_CATEGORIES = 3 };

struct UnlockTable {
  UnlockCategory cats[UNLOCK_CATEGORIES];
  u32 cup_fallback;   // fixed offset of the cup array in the key-less save, or 0
  u32 flag_fallback;  // fixed offset of the flag array in the key-less save, or 0
};

// The table unlock_save uses: the built-in one until a test installs its own; NULL puts the
// built-in one back. The table must outlive its use.
void unlock_set_table(const UnlockTable *table);
const UnlockTable *unlock_builtin_table(void);

// Size of the one save layout that may lack its key table.
constexpr size_t UNLOCK_KEYLESS_SIZE = 850928;
// Key hashes of the save's cup array, flag array and mirror scalar.
constexpr u32 UNLOCK_KEY_CUP = 0x55A6E00E;
constexpr u32 UNLOCK_KEY_FLAGS = 0x9A164573;
constexpr u32 UNLOCK_KEY_MIRROR = 0x2F65471C;

// Turbo: back to the start (speed 1, the game's counter equal to the real one, no key state,
// nothing shown yet).
void turbo_test_reset(void);
// Changes the speed as turbo_poll does when the settings ask for another one, without the log.
void turbo_test_apply(int speed);

// Freeze: running, no steps, no key state.
void freeze_test_reset(void);
// Rounds of 10 ms that freeze_present spent waiting so far.
u64 freeze_test_waits(void);

// Movie skip: no presses running.
void skip_test_reset(void);

// Fixed seed: forgets the seed read (the next use reads KZV_SEED again), every call site and the
// call counts.
void seed_test_reset(void);
// The finalizer that every seeded value passes through (SplitMix64's).
u64 seed_mix(u64 x);
