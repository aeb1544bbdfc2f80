// Render targets the fragment shader of a draw samples while the pass writes them: the pass is
// restarted, or those targets move to the feedback-loop layout, before the draw records.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

std::atomic<int> tex_memo{-1};  // KZV_TEX_MEMO: 0 off, 1 on, 2 check

int tex_memo_mode() {
  // Relaxed order is enough: threads that race here read the same setting and store the same
  // value.
  int v = tex_memo.load(std::memory_order_relaxed);
  if (v < 0) {
    const char *s = cfg_value("KZV_TEX_MEMO");
    v = strcmp(s, "check") == 0 ? 2 : strcmp(s, "0") == 0 ? 0 : 1;
    tex_memo.store(v, std::memory_order_relaxed);
  }
  return v;
}

// Turns a handle into half-open level and layer ranges, the texture id being its low 20 bits. A
// view with base_level 2 and nlevels 3 gives levels 2 to 4, with l1 at 5. An unknown id leaves the
// image null.
SubRange resolve(u64 h) {
  SubRange r{};
  view_t v{};
  int hv = 0;
  vk_texture_lock();
  VkTexImage *img = vk_texture_by_id_locked((int)(h & 0xFFFFF), &v, &hv);
  if (img) {
    r.image = img->image;
    r.l0 = hv ? v.base_level : 0;
    r.l1 = r.l0 + (hv && v.nlevels ? v.nlevels : img->levels);
    r.a0 = hv ? v.min_layer : 0;
    r.a1 = r.a0 + (hv && v.nlayers ? v.nlayers : img->layers);
  }
  vk_texture_unlock();
  return r;
}

SubRange range_of(u64 h) {
  int mode = tex_memo_mode();
  if (!FM) return resolve(h);
  int id = (int)(h & 0xFFFFF);
  // The shift leaves 13 bits, an index from 0 to 8191.
  FeedMemo *e = &FM[(h * 0x9e3779b97f4a7c15ull) >> 51];
  if (mode && e->h == h) {
    u32 gen = vk_texture_slots_gen();
    bool hit = e->gen == gen;
    // The generation moved, but an unchanged token shows that this slot is still the same, so the
    // entry is stamped anew and kept.
    if (!hit && e->tok && e->tok == vk_texture_slot_token(id)) {
      e->gen = gen;
      hit = true;
    }
    if (hit) {
      if (mode == 2) {
        SubRange f = resolve(h);
        if (memcmp(&f, &e->r, sizeof f) != 0)
          rt_fatal("vk_exec: feedback memo of handle %#llx differs from a lookup", (unsigned long long)h);
      }
      return e->r;
    }
  }
  // Generation and token are read before the look-up: if the slot changes in between, the entry
  // carries the old values and is checked again at its next use.
  u32 gen = vk_texture_slots_gen();
  u64 tok = vk_texture_slot_token(id);
  SubRange r = resolve(h);
  if (tok) {
    *e = FeedMemo{h, tok, gen, r};
  } else {
    // Zero marks an empty entry; sampled_targets passes no zero handle, so it cannot match.
    e->h = 0;
  }
  return r;
}

bool overlaps(const VkExecTarget *t, const SubRange &r) {
  if (!t->image || t->image != r.image) return false;
  if (t->level < r.l0 || t->level >= r.l1) return false;
  // For a 3D target the layers are slices, which the view's layer range does not describe, so a
  // matching level is enough.
  return t->is3d || (t->base_layer < r.a1 && r.a0 < t->base_layer + t->layers);
}

u32 sampled_targets(VkExec *ex, GfxShader *fs) {
  const GfxShaderRes *res = nullptr;
  int n = gfx_shader_resources(fs, GFX_RES_TEX, &res);
  u32 mask = 0;
  for (int i = 0; i < n; i++) {
    int copies = res[i].count ? res[i].count : 1;
    for (int e = 0; e < copies; e++) {
      int slot = res[i].slot + e;
      // Only slots 0 to 127 are looked up; a negative slot or one past the end finishes this
      // resource.
      if (res[i].slot < 0 || slot > 127) break;
      u64 h = ex->tex[1][slot];
      if (!h) continue;
      SubRange r = range_of(h);
      if (!r.image) continue;
      for (u32 k = 0; k < ex->pass_ncolor && k < 8; k++)
        if (overlaps(&ex->color[k], r)) mask |= 1u << k;
      if (overlaps(&ex->depth, r)) mask |= 1u << 8;
    }
  }
  return mask;
}

void restart_pass(VkExec *ex) {
  vk_exec_pass_end(ex);
  vk_exec_pass_begin(ex);
  vk_exec_frame_cur->fb_restarts++;
}

}  // namespace

// Returns the sampled targets that are in the feedback-loop layout, colour in bits 0 to 7 and
// depth in bit 8. Restart mode returns 0, as a new pass already separates the earlier writes from
// the reads.
u32 feedback_prepare(VkExec *ex, GfxShader *fs) {
  int mode = vk_ctx() ? vk_ctx()->feedback : VK_FEEDBACK_OFF;
  if (mode == VK_FEEDBACK_OFF || !fs || !ex->in_pass) return 0;
  // The mask is reused while shader, textures and pass stay the same; a change of any one can
  // alter which targets overlap.
  if (ex->fb_fs != fs || ex->fb_serial != ex->tex_serial || ex->fb_pass != ex->pass_serial) {
    ex->fb_sampled = sampled_targets(ex, fs);
    ex->fb_fs = fs;
    ex->fb_serial = ex->tex_serial;
    ex->fb_pass = ex->pass_serial;
  }
  u32 sampled = ex->fb_sampled;
  // Only targets already written in this pass matter; sampling an untouched one needs no restart.
  u32 flags = sampled & ex->fb_dirty;
  if (flags) vk_exec_frame_cur->fb_draws++;
  if (mode == VK_FEEDBACK_RESTART) {
    if (flags) restart_pass(ex);
    return 0;
  }
  // No restart when each such target is already in the loop layout: flags 0b10 with fbl_mask 0b11
  // leaves nothing over.
  if ((flags & ~ex->fbl_mask) == 0) return sampled & ex->fbl_mask;
  for (int k = 0; k < 9; k++) {
    if (!(flags & (1u << k))) continue;
    const VkExecTarget *t = k == 8 ? &ex->depth : &ex->color[k];
    // Marked before the restart, so the pass opened next can already take the target into the
    // loop.
    if (t->img && t->img->fb_usage) const_cast<VkTexImage *>(t->img)->fb_learned = 1;
  }
  restart_pass(ex);
  // fbl_mask is read again here because the restart may have changed it.
  return sampled & ex->fbl_mask;
}

void prep_feedback_test_reset(void) { tex_memo.store(-1); }
