// Descriptor binding inside its folder and for its tests: the per-thread arrays a draw's
// descriptors are built in, what was last pushed or written per set, the statistics, and the
// seams through which tests replace the buffer resolution and set allocation.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/exec/exec_draw_int.h"

enum : u32 { BIND_MAX_BINDINGS = 128, BIND_MAX_DESC = 1024, RS_BODY = 73728, SKIP_SIG_WORDS = 24 };

// The remembered descriptor runs of the two sets: written sets (n, sig) and pushes (pn, psig).
struct DrawDS {
  u32 n[2], pn[2];
  VkDescSlot sig[2][BIND_MAX_DESC];
  VkDescSlot psig[2][BIND_MAX_DESC];
};

// State of the descriptor build skip; on is -1 until its setting is read.
struct DrawRS {
  int on;  // -1 unread, 0 off, 1 on, 2 check
  u32 hn;  // signature words of the last draw
  int why;  // first input that differed for the draw being built, -1 none
  u64 h[SKIP_SIG_WORDS];
  const VkPipeInfo *info;  // pipeline and binding generation at which body was taken
  u64 gen;
  int skippable;  // check mode: the draw being built could have been skipped
  BindCensus cen, pcen;  // census of the last build and (check mode) of the one before
  int cmds;  // descriptor commands recorded by the build
  u32 ckn;  // check mode: the previous build's descriptors
  VkDescSlot ck[BIND_MAX_DESC];
  u8 body[RS_BODY];  // the bytes of the list's ranges as the last build saw them
};

// Uniform-buffer pointer reads of the current command buffer.
struct DrawUPD {
  u64 fence;
  u32 n;
  struct {
    u64 lo, hi;
    const void *data;
  } u[4096];
};

// The arrays of the draw being built.
struct DrawBRA {
  VkWriteDescriptorSet w[BIND_MAX_BINDINGS];
  VkDescSlot d[BIND_MAX_DESC];
  VkBufferView bv[BIND_MAX_DESC];
  u32 dyn[BIND_MAX_DESC];  // dynamic offsets of the set being bound
  VkDescSlot xk[BIND_MAX_DESC];  // descriptors kept from an earlier frame for this draw
  u8 xkeep[BIND_MAX_DESC];  // which descriptors may be kept across frames
};

// One per recording thread, never freed.
struct BindTls {
  DrawDS ds;
  DrawRS rs;
  DrawUPD upd;
  DrawBRA bra;
  TexMemo td[TEX_MEMO_N];
};

// One byte range of VkExec a pipeline's descriptors are built from; uniform: the range holds
// uniform-buffer bindings that the draw cache binds through dynamic offsets.
struct RsRange {
  u32 off, len, uniform;
};
// A storage buffer whose address the shader reads from a uniform buffer.
struct RsPtr {
  int st;
  const GfxShaderRes *res;
};
// What the descriptors of one pipeline are built from (made on its first draw, kept until
// vk_exec_bind_shutdown).
struct RsList {
  u32 n, bytes;
  u8 sup, c0, ok, np;
  RsPtr p[4];
  RsRange r[1];  // n of them
};
const RsList *rs_list(const VkPipeInfo *info);

// The last draw-cache binding of this thread (graphics): what a rebind with new offsets needs.
struct DcBound {
  const VkPipeInfo *info;  // the pipeline of the last bind of set 0; null when unusable
  VkDescriptorSet set[2];
  u32 n[2];
  u32 dyn[2][64];
  VkBuffer buf[2][64];
  VkDeviceSize range[2][64];
};
extern thread_local DcBound DCB;

// Binds set index s of the draw (slots d, n of them; the run of bindings i0..i1) through the draw
// cache; the bound set.
VkDescriptorSet dc_bind(VkExec *ex, const VkPipeInfo *info, u32 s, VkDescSlot *d, u32 n, VkWriteDescriptorSet *w,
                        u32 i0, u32 i1);
// Fills a new set: through the update template of its index, else the run's write structures.
void write_set(const VkPipeInfo *info, u32 s, VkDescriptorSet set, const VkDescSlot *d, VkWriteDescriptorSet *w,
               u32 i0, u32 i1);
// A set from the command buffer's own pool (through the seams).
VkDescriptorSet bind_alloc_set(VkExec *ex, VkDescriptorSetLayout layout);
VkDescriptorBufferInfo bind_ubo(VkExec *ex, int st, int slot, int as_storage);
VkDescriptorBufferInfo bind_support(VkExec *ex);
// Whether layouts carry dynamic uniform buffers and sets go through the draw cache.
int dc_on(void);
// Tests: the draw cache on (1), off (0) or as the pipelines say (-1), whatever the registry read.
void dc_test_force(int on);
u64 dc_hash(VkDescriptorSetLayout sl, const VkDescSlot *d, u32 n);
struct DcStats {
  u64 hits, misses, flushes;
  u32 used, hused;
  int npools;
  u64 retired;  // pools destroyed after their fence
};
DcStats dc_test_stats(void);

// The build skip around a graphics build: 1 when the draw's descriptors are already bound (the
// caller only counts it); otherwise the build that follows is recorded for the next draw.
int skip_begin(VkExec *ex, const VkPipeInfo *info, const RsList *l, int mode);
// push_forgotten: a non-empty push set was recorded without being remembered.
void skip_end(VkExec *ex, u32 nd, int push_forgotten);
void bind_skip_shutdown(void);
void bind_skip_test_reread(void);
// Descriptor builds skipped (in check mode: found equal to the skipped build) by all threads.
extern std::atomic<u64> bind_skips_seen;
// KZV_BIND_SKIP: 0 off, 1 on, 2 check; read once per thread.
int bind_skip_mode(void);
// The KZV_UBO_SKIP knob, read once: 0 off, 1 on, 2 in the B blocks.
int ubo_skip_on(void);

// Keeping graphics descriptors across frames (KZV_BIND_XF): 0 off, 1 check, 2 use.
int xb_mode(void);
u64 xb_key(const VkExec *ex, const VkPipeInfo *info, const RsList *l);
// Copies the kept array of key into out; 0 when there is none.
int xb_get(u64 key, const VkPipeInfo *info, u32 nd, VkDescSlot *out);
void xb_put(u64 key, const VkPipeInfo *info, const VkDescSlot *d, u32 nd, const u8 *keep, const VkDescSlot *had);
struct XbStats {
  u64 hit, equal, diff, draws, dropped;
};
XbStats xb_test_stats(void);
void xb_test_reread(void);
void xb_shutdown(void);
// A destroy report: when a kept array names handle, vk_destroy_gen moves.
void xb_destroy_note(u64 handle);

// Per-thread statistics.
struct DrawBS {
  int on;  // -1 unread, 0 off, 1 on
  u64 draws;
  u64 bind[2], desc[2];
  u64 push, push_skip, set_new, set_reuse, same_prog, same_all, bind_skip, ubo_skip;
  u64 miss[8];
};

extern thread_local DrawDS *dtl_ds;
extern thread_local DrawRS *dtl_rs;
extern thread_local DrawUPD *dtl_upd;
extern thread_local DrawBRA *dtl_bra;
extern thread_local DrawBS BS;

// What bind_resources calls for buffers and sets; tests put fakes in, null puts the real ones back.
struct BindSeams {
  VkDescriptorBufferInfo (*ubo)(VkExec *ex, int st, int slot, int as_storage);
  VkDescriptorBufferInfo (*support)(VkExec *ex);
  VkDescriptorBufferInfo (*ssbo)(VkExec *ex, int st, const GfxShaderRes *r, int written);
  VkDescriptorSet (*alloc)(VkExec *ex, VkDescriptorSetLayout layout);
  // Writes a set's descriptors; null writes them to the device.
  void (*write)(const VkPipeInfo *info, u32 s, VkDescriptorSet set, const VkDescSlot *d, u32 i0, u32 i1);
};
void bind_test_seams(const BindSeams *s);

// The stage table of a binding's stage byte.
int bind_stage_table(u8 stage);
// KZV_PUSH_SKIP, KZV_BIND_STATS, KZV_BIND_SKIP and KZV_UBO_SKIP are read again.
void bind_test_reread(void);
