// The capture of one draw: while it is armed on the replay thread, the draw and binding code
// report what the recorded packets depend on; the first reason the draw cannot be stored wins.
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

// One capture for the whole process, while the pointer that arms it is per thread. ru_replay_hit
// also borrows its window as a work buffer, so only one thread may capture or replay at a time.
RuCap CAPX;
thread_local RuCap *ru_cap;
thread_local const RuNoteSpy *ru_note_spy;

namespace {

void bad(RuCap *c, int why) {
  if (!c->bad) c->bad = why;
}

}  // namespace

int ru_capturing(void) { return ru_cap != nullptr || ru_note_spy != nullptr; }

// Starts a capture under the given key. The check field is left alone, because ru_draw sets it
// beforehand to choose between comparing and storing.
void ru_cap_arm(VkExec *ex, u64 key) {
  RuCap *c = &CAPX;
  c->key = key;
  c->bad = 0;
  c->nmem = c->ntex = c->nset = c->ntd = 0;
  c->fbl_read = 0;
  c->info = nullptr;
  // Lets store tell the feedback bits this draw adds from those already set.
  c->fb_before = ex->fb_dirty;
  memset(c->dkind, 0, sizeof c->dkind);
  // Both generations are read before the draw is recorded, so an object destroyed or a pipeline
  // swapped during the capture already makes the entry fail ru_still_valid.
  c->dgen = vk_destroy_gen.load();
  c->pgen = vk_pipeline_swap_gen.load(std::memory_order_relaxed);
  // Everything the draw needs must be in the window: nothing may be taken as already bound.
  vk_exec_draw_forget();
  ex->dirty = VK_EXEC_DIRTY_ALL;
  // If no window can be opened, ru_cap stays unset: the draw is recorded as usual and not stored.
  if (rec_cap_begin(ex->cb, &c->win)) {
    ru_cap = c;
    ru_rs.armed++;
  } else {
    ru_rs.nocap++;
  }
}

void ru_note_mem(u64 addr, u64 size, const void *span, int ok) {
  if (ru_note_spy) ru_note_spy->mem(addr, size, span, ok);
  RuCap *c = ru_cap;
  if (!c) return;
  // A range that did not resolve shares the reason code with a full table; either way the draw is
  // not stored.
  if (!ok || c->nmem >= 48) return bad(c, RU_BAD_TOO_MANY);
  const VkMemSpan *sp = static_cast<const VkMemSpan *>(span);
  c->mem[c->nmem++] = RuMem{addr, size, sp->offset, sp->buffer};
}

void ru_note_bad(int why) {
  if (ru_note_spy) ru_note_spy->bad(why);
  if (RuCap *c = ru_cap) bad(c, why);
}

void ru_note_tex(u64 h, VkImage image, int storage) {
  if (ru_note_spy) ru_note_spy->tex(h, image, storage);
  RuCap *c = ru_cap;
  if (!c) return;
  if (storage) return bad(c, RU_BAD_STORAGE_IMAGE);
  if (c->ntex >= 64) return bad(c, RU_BAD_TOO_MANY);
  // The low 20 bits of h choose the slot whose token is kept for ru_still_valid. A zero h gets the
  // constant 1, the same value tok_of gives. The last field is filled in by store.
  c->tex[c->ntex++] = RuTex{h, h ? vk_texture_slot_token((int)(h & 0xfffff)) : 1, 0, image, nullptr};
}

void ru_note_fbl(u32 fbl) {
  if (ru_note_spy) ru_note_spy->fbl(fbl);
  if (RuCap *c = ru_cap) c->fbl_read = fbl;
}

void ru_note_slot(int kind, int st, int slot) {
  if (ru_note_spy) ru_note_spy->slot(kind, st, slot);
  RuCap *c = ru_cap;
  if (!c) return;
  if (c->ntd >= 64) return bad(c, RU_BAD_TOO_MANY);
  // Both values share a byte: kind 2 with st 3 becomes 0x23.
  c->td[c->ntd][0] = (u8)(kind << 4 | (st & 15));
  c->td[c->ntd][1] = (u8)slot;
  c->ntd++;
}

// Notes one descriptor by its position in the draw's list. ru_note_set copies these notes by
// position, so they must be made before the set is reported. Arming clears only the kinds.
void ru_note_desc(u32 at, int kind, int st, int slot) {
  if (ru_note_spy) ru_note_spy->desc(at, kind, st, slot);
  RuCap *c = ru_cap;
  if (!c) return;
  if (at >= 1024) return bad(c, RU_BAD_TOO_MANY);
  c->dkind[at] = (u8)kind;
  c->dst[at] = (u8)st;
  c->dslot[at] = (u8)slot;
}

void ru_note_set(const VkPipeInfo *info, u32 s, const VkDescSlot *ds, u32 n, u32 at, u32 i0, u32 i1) {
  if (ru_note_spy) ru_note_spy->set(info, s, ds, n, at, i0, i1);
  RuCap *c = ru_cap;
  if (!c) return;
  if (s > 1 || !info->tpl[s]) return bad(c, RU_BAD_NO_TEMPLATE);
  // The last test is written as a subtraction so that it cannot wrap: at position 1000 a set may
  // have up to 24 descriptors.
  if (c->nset >= 2 || n > 96 || at > 1024 || n > 1024 - at) return bad(c, RU_BAD_TOO_MANY);
  RuSet &k = c->set[c->nset++];
  k.info = info;
  k.s = s;
  k.n = n;
  k.i0 = i0;
  k.i1 = i1;
  memcpy(k.ds, ds, sizeof(VkDescSlot) * n);
  memcpy(k.kind, c->dkind + at, n);
  memcpy(k.kst, c->dst + at, n);
  memcpy(k.kslot, c->dslot + at, n);
  // Only a graphics pipeline is remembered. store derives the vertex streams from it, and without
  // one all 16 count.
  if (info->bind_point == VK_PIPELINE_BIND_POINT_GRAPHICS) c->info = info;
}
