// Lazy merge bases inside: the record, its registry and counters, shared by their files and
// their tests.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/shadow_int.h"
#include "gfx/vk/mem/shadow/vk_lazy.h"

constexpr u64 LAZY_PAGE = 4096;
// Shortest run of whole pages worth a lazy base; longest range (as for plain bases).
constexpr u64 LAZY_MIN_PAGES_BYTES = 256ull << 10;
constexpr u64 LAZY_MAX_BYTES = 4ull << 20;
// Bases registered at once; words of a page bitmap of the longest range.
constexpr int LAZY_REG_MAX = 64;
constexpr int LAZY_BITMAP_WORDS = (int)(LAZY_MAX_BYTES / LAZY_PAGE / 64);

// A merge base read back lazily: guest memory stands in for the base on every whole page the CPU
// has not written since the base was taken (those pages stay read-only until written).
struct LazyBase {
  u64 lo, hi;    // guest range of the base
  u64 plo, phi;  // the whole pages inside it
  u8 *buf;       // hi - lo bytes: the base
  u8 *check;     // check mode: the shadow's bytes at creation; else null
  u64 *inbuf;    // bit per page of [plo, phi): the page's bytes are in buf
  u64 *trapped;  // the trap's answer: pages made read-only at creation
};

// Guards the registry, and buf and inbuf of every registered base. Taken inside the page lock
// of guest memory (by the write callback): never touch guest memory in a way that can fault, nor
// call the memory layer's protecting functions, while holding it.
extern PlatMutex lazy_lock;

// Counters, added to atomically and read by exchange.
struct LazyStats {
  std::atomic<i64> made, bytes, eager;  // bases made, their bytes, bytes copied at creation
  std::atomic<i64> compared;            // pages compared with guest memory at a write-back
  std::atomic<i64> check_diff, check_bytes;  // check mode: steps and bytes that differ
  std::atomic<i64> filled;              // pages copied by the write callback
};
extern LazyStats lzs;

// Mode: -1 unread, 0 off (also for good after the trap facility refused), 1 on, 2 B blocks.
extern std::atomic<int> lazy_mode;
// Check mode: a full copy of each base at creation, compared at the write-back.
extern std::atomic<int> lazy_check_on;

// Page bitmaps of a base: bit i for the page at plo + 4096 * i.
inline u64 lazy_bit_index(const LazyBase *b, u64 page) { return (page - b->plo) / LAZY_PAGE; }
inline bool lazy_bit(const u64 *bits, u64 i) { return (bits[i / 64] >> (i % 64)) & 1; }
inline void lazy_bit_set(u64 *bits, u64 i) { bits[i / 64] |= 1ull << (i % 64); }

// The callback of the first CPU write to a base-trapped page.
void lazy_hook(u64 page);
// Bases registered now (tests).
int lazy_registered(void);
