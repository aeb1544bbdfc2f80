// Resolving a texture slot to an entry and the view to sample it with. The answer is cached in the
// slot until the generation of its address bucket moves; the freshness check runs once per submit
// epoch per slot.
#include <cstring>

#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_guard.h"
#include "gfx/vk/tex/slots/slots_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

void (*tex_slot_fresh)(Tex *e) = make_fresh_snap;

namespace {

// The entry for a slot's record: a live entry with its key; else, at its address, a live entry
// differing only in swizzle, else any live entry there (another description of the same storage),
// else the released entry with its key as it is; else a new entry for storage that exists.
Tex *find_entry(const tex_t *t) REQUIRES(tex_lock) {
  TexKey k;
  make_key(t, &k);
  Tex *exact = entry_with_key(&k);
  if (exact && !exact->released) return exact;
  Tex *other = nullptr;
  for (Tex *e = entries_at(k.addr); e; e = e->next_at) {
    if (e->released) continue;
    if (same_but_swizzle(&e->key, &k)) return e;
    if (!other) other = e;
  }
  if (other) return other;
  if (exact) return exact;
  return t->mem ? entry_of(t) : nullptr;
}

// The registered view adjusted so that the image reads as the descriptor says: its swizzle when
// the image was made with another, its sRGB twin format when the image has the other member of
// the pair.
void adjust_view(const TexSlot &s, const Tex *e, view_t *v, u8 *hv) {
  *v = s.has_view ? s.v : view_t{};
  *hv = s.has_view;
  if (!(s.has_view && (s.v.flags & QGX_VIEW_SWIZZLE))) {
    u8 sw[4];
    tex_desc_swizzle(&s.t.d, sw);
    if (memcmp(sw, e->pub.swz, 4) != 0) {
      v->flags |= QGX_VIEW_SWIZZLE;
      memcpy(v->swz, sw, 4);
      *hv = 1;
    }
  }
  if (!(*hv && (v->flags & QGX_VIEW_FORMAT))) {
    TexVkFormat f{};
    if (tex_vk_format(s.t.d.format, &f) && f.vk != VK_FORMAT_UNDEFINED && f.vk != e->pub.format &&
        f.vk == vk_srgb_twin(e->pub.format)) {
      v->flags |= QGX_VIEW_FORMAT;
      v->format = (u16)s.t.d.format;
      *hv = 1;
    }
  }
}

}  // namespace

VkTexImage *vk_texture_by_id_locked(int id, view_t *view, int *has_view) {
  if ((u32)id >= ntslots || !tslots[id].used) {
    unresolved_note(id, nullptr);
    return nullptr;
  }
  const u32 limit = __atomic_load_n(&vk_tex_reg_limit, __ATOMIC_ACQUIRE);
  if (limit) {
    const u32 serial = (u32)(sinfo.load(std::memory_order_acquire)[id] >> 16);
    if ((i32)(serial - limit) > 0) late_note(id, &tslots[id]);
  }
  const std::atomic<u32> &gen = tex_agen[agen_idx(tslots[id].t.mem)];
  if (!tslots[id].ce || tslots[id].cgen != gen.load(std::memory_order_relaxed)) {
    const tex_t t = tslots[id].t;
    Tex *e = find_entry(&t);  // may create an entry, never a slot
    TexSlot &s = tslots[id];
    s.ce = e;
    // Read after the resolution: an entry it created moved the generation, and the cache made
    // with that entry is already up to date.
    s.cgen = gen.load(std::memory_order_relaxed);
    s.cepoch = 0;
    if (!e) {
      s.cview = view_t{};
      s.chas_view = 0;
      unresolved_note(id, &s);
      return nullptr;
    }
    adjust_view(s, e, &s.cview, &s.chas_view);
  }
  TexSlot &s = tslots[id];
  Tex *e = s.ce;
  const u32 epoch = tex_submit_epoch.load(std::memory_order_relaxed);
  if (s.cepoch != epoch) {
    if (!e->uploaded || e->checked != epoch) {
      tex_slot_fresh(e);
      e->checked = epoch;
    }
    s.cepoch = epoch;
    std::atomic_ref<u64>(schk.load(std::memory_order_relaxed)[id])
        .store((u64)epoch << 32 | s.cgen, std::memory_order_relaxed);
  }
  if (view && has_view) {
    *view = s.cview;
    *has_view = s.chas_view;
  } else if (view) {
    *view = s.v;
  } else if (has_view) {
    *has_view = s.has_view;
  }
  e->seen = epoch;
  if (vk_guard_on()) {
    vk_guard_note(&e->use);
    if (vk_guard_test() == GUARD_TEST_FREE) vk_guard_test_free(std::atomic_ref<u64>(e->use).load());
  }
  return &e->pub;
}

VkTexImage *vk_texture_by_id(int id, view_t *view, int *has_view) {
  tex_lock_enter();
  VkTexImage *r = vk_texture_by_id_locked(id, view, has_view);
  tex_lock_leave();
  return r;
}

void vk_texture_compute_written(int id) {
  if ((u32)id >= TEX_SLOT_IDS) return;
  tex_lock_enter();
  if (VkTexImage *img = vk_texture_by_id_locked(id, nullptr, nullptr)) tex_gpu_wrote((Tex *)img);
  tex_lock_leave();
}
