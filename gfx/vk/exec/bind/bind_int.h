// Descriptor binding inside its folder and for its tests: the per-thread arrays a draw's
// descriptors are built in, what was last pushed or written per set, the statistics, and the
// seams through which tests replace the buffer resolution and set allocation.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/exec/exec_draw_int.h"

enum : u32 { BIND_MAX_BINDINGS = 128, BIND_MAX_DESC = 1024 };

// The remembered descriptor runs of the two sets: written sets (n, sig) and pushes (pn, psig).
struct DrawDS {
  u32 n[2], pn[2];
  VkDescSlot sig[2][BIND_MAX_DESC];
  VkDescSlot psig[2][BIND_MAX_DESC];
};

// State of the descriptor build skip; on is -1 until its setting is read.
struct DrawRS {
  int on;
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
};

// One per recording thread, never freed.
struct BindTls {
  DrawDS ds;
  DrawRS rs;
  DrawUPD upd;
  DrawBRA bra;
  TexMemo td[TEX_MEMO_N];
};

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
};
void bind_test_seams(const BindSeams *s);

// The stage table of a binding's stage byte.
int bind_stage_table(u8 stage);
// KZV_PUSH_SKIP and KZV_BIND_STATS are read again.
void bind_test_reread(void);
