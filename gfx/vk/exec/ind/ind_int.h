// Inside the indirect-argument read-back: the records of a pass, the settings, the sizing rules,
// the examination and the test seams.
#pragma once

#include <atomic>

#include "gfx/vk/exec/ind/vk_ind.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/pool/vk_pool.h"

typedef struct VmaAllocation_T *VmaAllocation;

constexpr int IND_RES_PER_DRAW = 24;
constexpr int IND_TAGS = 16;            // vertex-tag prefixes of KZV_IND_READ
constexpr int IND_PASS_TAGS = 32;       // tags summed per pass; further tags are dropped
constexpr u64 IND_RES_MAX = 8ull << 20; // a larger buffer binding is not read back
constexpr u32 IND_UB_HASHED = 1024;     // bytes of a uniform buffer hashed per draw
constexpr u32 IND_RECORD = 80;          // bytes of one per-instance record of the checked buffer
constexpr int IND_MIXED_LINES = 200;    // "records not of kind" lines for the whole process
// Bytes read back per pass at most. The sizes are 64-bit: a count draw's stride times its
// maximum count can pass 4 GiB, and a 32-bit sum wrapped into a staging buffer shorter than the
// copies into it. A draw or resource that would pass the cap is left out (warned once).
constexpr u64 IND_PASS_CAP = 64ull << 20;

struct IndDraw {
  VkBuffer buf, cbuf;
  u64 off, coff;
  u32 vs;
  u32 stride, max;
  u64 at;   // of the records in the read-back buffer
  u64 len;  // record bytes copied (the count word, when there is one, follows at at + len)
  u8 has_count;
  u8 fi_at;  // of the first-instance word in a record: 16 indexed, 12 not
  u32 cpu_ic, cpu_fi;
  u64 ahead;
  u64 ssbo;
  int ssbo_state;
  u8 cpu_ok;
  u64 ga;
  u32 uh[2][18];
  u8 nres;
  u16 res[IND_RES_PER_DRAW];
  u8 rtag[IND_RES_PER_DRAW];  // bit 7 fragment, bit 6 uniform (else storage), bits 0..5 slot
};

struct HRes {
  VkBuffer b;
  u64 off, addr;
  u64 sz;  // bytes copied
  u64 at;
};

// One pass's draws, handed to the completion callback.
struct IndPass {
  IndDraw *d;
  int n;
  HRes *res;
  int nres;
  u64 frame, fence;
  VkBuffer host;
  VmaAllocation alloc;
  const u8 *map;
  u64 bytes;
};

struct IndCfg {
  int on;
  const char *text;  // KZV_IND_READ as set ("" when unset)
  u32 want[IND_TAGS], wmask[IND_TAGS];
  int nwant;
  u64 check_addr;
  int check_sets;
  int hash_on;
  int hash_range;  // hash_from .. hash_to limit the read-back
  u64 hash_from, hash_to;
  int hash_cap;  // only while a capture is recording
  const char *dump;  // KZV_IND_DUMP, null when unset or empty
};

// The setting parsers; 0 and *why on a value that is not of the setting's form.
int ind_parse_tags(const char *v, u32 *want, u32 *wmask, int *n, const char **why);
int ind_parse_hash(const char *v, IndCfg *c, const char **why);
int ind_parse_check(const char *v, u64 *addr);
// Reads the settings once (and logs what is on); ind_cfg_forget makes the next call read again.
const IndCfg &ind_cfg(void);
void ind_cfg_forget(void);

// Record bytes a draw's read-back copies: stride * (max - 1) + 20 (20 for one record), in 64
// bits, never past the avail bytes valid in its buffer.
u64 ind_record_bytes(u32 stride, u32 max, u64 avail);
inline u64 ind_round4(u64 n) { return (n + 3) & ~3ull; }

inline u64 ind_fnv64(const u8 *p, u64 n, u64 h = 0xcbf29ce484222325ull) {
  for (u64 i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// The process-wide lists of the pass being recorded.
struct IndCur {
  IndDraw *d;
  int n, cap;
  HRes *res;
  int nres, cres;
  u64 bytes;
  int capped_warned;
};
extern IndCur ind_cur;
extern thread_local int pass_ind;

// Examines a completed pass's read-back (the map already valid) and logs its lines.
void ind_examine(const IndPass *p);
// The completion callback: invalidates, examines and frees.
void ind_pass_done(void *arg);

// The record check's per-frame counters (completion thread).
struct IndCheck {
  u64 frame;
  int started;
  u64 draws, mixed;
  int lines;
};
extern IndCheck ind_check;

// Test seams: a non-null entry replaces the memory code's call.
struct IndSeams {
  int (*resolve)(u64 addr, u64 size, VkMemSpan *out);      // vk_mem_resolve
  const void *(*peek)(u64 addr, u64 size, u64 align);      // vk_usnap_peek
  u64 (*frame)(void);                                      // vk_exec_presented_frames
  void *(*staging)(u64 size, VkBuffer *buf, VmaAllocation *alloc);  // vk_staging
  void (*completion)(u64 fence, void (*fn)(void *arg), void *arg);  // vk_completion_add
};
extern IndSeams ind_seams;
// Passes examined so far.
extern std::atomic<u64> ind_examined;
// Forgets the settings and the lists (the next note reads the settings again).
void ind_test_reset(void);
