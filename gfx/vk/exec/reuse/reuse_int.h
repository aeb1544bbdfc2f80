// Internals of draw reuse shared between its files, and test hooks.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/rec/vk_rec_reuse.h"
#include "platform/plat_types.h"

struct VkExec;
struct VkPipeInfo;
struct VkTexImage;

// The identity of the render targets (textures and views) in a key.
u64 ru_rt_hash(const p_set_rt *r);
// A texture view's "set" flags and the fields they make meaningful.
u64 ru_view_hash(u64 h, const view_t *v);
// A texture's memory address and description.
u64 ru_tex_id(u64 h, const tex_t *t);

// ---- Mode, generations and arenas ----

enum : u32 {
  RU_SLOTS = 32768,
  RU_PROBE = 64,      // slots a lookup or put looks at
  RU_STALE = 10,      // generations after which an entry is no longer found
  RU_ARENAS = 12,     // arenas used in turn, one per generation
  RU_BLOCK = 1u << 20,
};

extern u32 ru_cur_gen;
// Reads KZV_REUSE and its prerequisites into ru_on (once).
void ru_mode_read(void);
// 16-byte aligned room in the current generation's arena; null above 1 MiB.
void *ru_arena_alloc(size_t n);
// Test hooks: forget the decision and the table (ru_on back to -1); the draw-cache answer the
// decision asks (null: the pipeline registry's).
void ru_test_reset(void);
extern int (*ru_draw_cache_fn)(void);

// ---- Stored draws ----

struct RuMem {
  u64 addr, size;  // guest range
  u64 off;         // where it resolved
  VkBuffer buf;
};
struct RuTex {
  u64 h;    // texture handle: slot id in the low 20 bits
  u64 tok;  // the slot's token
  u64 vh;   // view hash
  VkImage image;
  const VkTexImage *ti;
};
struct RuSetH {
  const VkPipeInfo *info;
  u32 s, n, i0, i1;
  RuSetMemo m;  // the set the last hit bound; zero when stored
};
static_assert(sizeof(RuSetH) == 48);

struct RuEnt {
  u64 key, inputs, dgen;
  u64 pgen;  // vk_pipeline_swap_gen when captured: a swapped-in pipeline makes the entry old
  u32 gen, size, fb_after, fbl_read, sgen, c0_binst, set_bytes, vmask;
  u16 nmem, ntex, ndep, nset, nwords, nreloc, npk, ntd, npair;
  u8 td[64][2];  // (kind << 4 | stage, slot); kind 0 texture, 1 storage, 2 uniform
};

// Where the variable parts of an entry lie, from its counts.
struct RuParts {
  RuMem *mem;
  RuTex *tex;
  u8 *dep;
  u64 *deph;
  u8 *sets;
  u64 *words;
  u64 *ph;
  u16 *reloc;
  u16 *pk;
  u8 *psl;
  size_t end;  // bytes from the header's start
};
RuParts ru_parts(RuEnt *e);
// A set record's bytes: header, descriptors, kinds, stages and slots.
inline size_t ru_set_bytes(u32 n) { return sizeof(RuSetH) + 24 * (size_t)n + ((3 * (size_t)n + 7) & ~(size_t)7); }

// ---- Keys and the table ----

struct RuSlot {
  u64 key;  // 0 empty
  RuEnt *e;
  u32 gen;
};
extern RuSlot *ru_tab;
inline u32 ru_slot_of(u64 key) { return (u32)key >> 17; }
inline int ru_stale(u32 gen) { return ru_cur_gen - gen > RU_STALE; }

u64 ru_fixed_key(const VkExec *ex);
u64 ru_draw_key(const VkExec *ex, u32 op, const void *payload);
u64 ru_inputs_of(const VkExec *ex, u32 vmask, const u8 (*td)[2], u32 ntd);
// The first usable entry for key (or null); *seen says whether a fresh slot had the key.
RuEnt *ru_lookup(const VkExec *ex, u64 key, int *seen);
void ru_put(RuEnt *e);
// The image of a texture handle (null for 0 or an unregistered slot) and its view hash.
const VkTexImage *ru_tex_resolve(u64 h, u64 *vh);

// ---- The capture ----

struct RuSet {
  const VkPipeInfo *info;
  u32 s, n, i0, i1;
  VkDescSlot ds[96];
  u8 kind[96], kst[96], kslot[96];
};
struct RuCap {
  u64 key;
  int bad;
  u32 nmem, ntex, nset;
  RuMem mem[48];
  RuTex tex[64];
  u8 dkind[1024], dst[1024], dslot[1024];
  u32 ntd;
  const VkPipeInfo *info;
  u64 dgen, pgen;
  u32 fb_before, fbl_read;
  u8 td[64][2];
  RuEnt *check;
  RuSet set[2];
  RecWin win;
};
extern RuCap CAPX;
extern thread_local RuCap *ru_cap;

// Test hook: every capture note of the calling thread is also handed to the spy, and the thread
// counts as capturing while one is set, so tests see what the draw path reports in order.
struct RuNoteSpy {
  void (*mem)(u64 addr, u64 size, const void *span, int ok);
  void (*bad)(int why);
  void (*tex)(u64 h, VkImage image, int storage);
  void (*fbl)(u32 fbl);
  void (*slot)(int kind, int st, int slot);
  void (*desc)(u32 at, int kind, int st, int slot);
  void (*set)(const VkPipeInfo *info, u32 s, const VkDescSlot *ds, u32 n, u32 at, u32 i0, u32 i1);
};
extern thread_local const RuNoteSpy *ru_note_spy;
void ru_cap_arm(VkExec *ex, u64 key);

// ---- Hits ----

// 1 when what the stored packets depend on still holds; a failure is counted under its cause.
int ru_still_valid(RuEnt *e);
int ru_sets_possible(VkExec *ex, RuEnt *e);
void ru_replay_hit(VkExec *ex, RuEnt *e);
// Compares a check-mode recording (the closed window w) with the entry under test.
void ru_check_compare(const RuEnt *e, const RecWin *w);
// Test hook: the differences logged start again from none.
void ru_check_log_reset(void);

// ---- Miss diagnostics ----


// The parts of a draw key that the miss diagnostics compare, in this order, and their names.
enum : int { RU_NPARTS = 12 };
extern const char *const ru_part_names[RU_NPARTS];
void ru_key_parts(const VkExec *ex, u64 parts[RU_NPARTS]);

// New keys of a program and payload seen before under another key, and per part how many of them
// had that part differ; ru_log writes and clears them.
extern u64 ru_why_new;
extern u64 ru_why_cnt[RU_NPARTS];

// Tests: KZV_REUSE_WHY is read again, the miss records, key sets and report count start empty.
void ru_why_test_reset(void);
