// The uniform snapshot's shared state and the pieces its files share; tests reach the collecting,
// sorting and take matching through here.
#pragma once

#include <vk_mem_alloc.h>

#include <atomic>

#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"

// A half-open range of guest addresses.
struct Rng {
  u64 lo, hi;
};
// A growable array of ranges (grows from 1024, doubling).
struct RngVec {
  Rng *r;
  u32 n, cap;
};

// One snapshot region: its guest range, its copy's offset in the arena (a multiple of 256) and the
// op position from which it is not used (all ones: never).
struct Reg {
  u64 lo, hi, off;
  u64 drop_at;  // written under usnap_drop_lock, read without it (atomic builtins)
};
constexpr u64 USNAP_NEVER = ~0ull;

// A GPU write noted during a recording, with the timeline value of that submission.
struct Wrote {
  u64 lo, hi, fence;
};

struct Arena {
  Arena *next;
  VkBuffer buf;
  VmaAllocation alloc;
  u8 *map;
  u64 size;
};

// Ranges copied on the game's thread at submit, numbered by the submission they belong to.
struct UsnapTake {
  UsnapTake *next;
  u64 submit_no;
  u64 h0;
  int n;
  Rng *rng;
  u64 *off;
  u32 nrng;
  u8 *bytes;
};

struct UsnapState {
  int mode;  // 0 unread; else UBO_SNAPSHOT + 1: 1 off, 2 on, 3 A/B
  std::atomic<int> on;
  u64 fence;
  std::atomic<u64> gen;
  Arena *arena;
  u8 *host;
  u64 chost;
  int host_on;
  RngVec col;
  Reg *reg;
  std::atomic<u32> nreg;
  u32 creg;
  Wrote *wr;
  u32 nwr, cwr;
  int ptr_told;
  // Statistics since the last summary line.
  u64 subs, regions, bytes, copy_ns, refused, inflight, off_subs, from_take, walk_ns;
  std::atomic<u64> hits, drops;
};
extern UsnapState usnap_st;
// Guards the noted writes and the regions' drop_at against concurrent drops.
extern PlatMutex usnap_drop_lock;

// Collects the uniform ranges of one command-record stream into v (CALL nests up to depth 15).
void usnap_collect(RngVec *v, u64 stream, int depth);
void usnap_push(RngVec *v, u64 lo, u64 hi);
// Sorts by lo (radix when the span allows).
void usnap_sort(Rng *r, u32 n);
// Merges sorted ranges in place (touching ranges merge); the new count.
u32 usnap_merge(Rng *r, u32 n);
// Grows an array of elem-byte elements to hold need (from 1024, doubling); fatal when out of memory.
void usnap_grow(void **p, u32 *cap, u32 need, size_t elem);

// Replay thread: the take of the submission numbered submit_no with these handles, or null.
// Older takes are freed; later ones stay queued.
UsnapTake *usnap_take_pop(const u64 *handles, int n, u64 submit_no);
// The take's bytes for [lo, hi) when one of its ranges holds it, else null.
const u8 *usnap_take_bytes(const UsnapTake *t, u64 lo, u64 hi);
void usnap_take_free(UsnapTake *t);
// Whether takes are made (reads the knob once); 1 in compare mode.
int usnap_take_mode(void);
int usnap_cmp_on(void);

// Compare mode: counts the bytes of [lo, hi) that changed since the take copied them.
void usnap_cmp_region(const u8 *took, u64 lo, u64 hi);
// The summary line when counts reach `every` submissions.
void usnap_summary_every(u64 every);

// Tests: forget the knobs read, the queued takes, the free arenas (destroyed) and the counters.
void usnap_test_reset(void);
void usnap_takes_reset(void);
// Tests: arenas on the free list; takes queued.
int usnap_test_free_arenas(void);
// Tests: arenas alive (free or in use).
int usnap_test_arenas_made(void);
int usnap_test_takes_queued(void);
