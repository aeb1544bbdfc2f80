// A draw looked up: is a stored one still good for it, and emitting it again when it is.
#include <x86intrin.h>

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/pipe/pick/vk_pick.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

// Per texture slot id, the submit epoch in which a hit last refreshed it.
u32 *tex_ep;

// Must give the same values as ru_note_tex, since ru_still_valid compares the two.
u64 tok_of(u64 h) { return h ? vk_texture_slot_token((int)(h & 0xfffff)) : 1; }

// Decides whether reuse may be used for this draw at all. Mode 3 follows rt_ab, so reuse is on
// only while that is nonzero.
int active(VkExec *ex) {
  if (ru_on <= 0 || (ru_on == 3 && !rt_ab())) return 0;
  if (!ex->in_pass || ex->render_disabled || !rec_owned(ex->cb)) return 0;
  if (vk_hooks.dump_armed() || vk_spec_mode() || vk_spec_census_on()) return 0;
  // Motion vectors look at every draw as it is recorded; a reused draw would pass them by.
  if (vk_mv_armed.load(std::memory_order_relaxed) > 0) return 0;
  // Per-program timing wants every draw recorded on its own.
  return !vk_hooks.pt_on();
}

}  // namespace

// The view is copied under the lock and hashed after it is released. The hash is 0 for a zero h or
// a slot without a view.
const VkTexImage *ru_tex_resolve(u64 h, u64 *vh) {
  *vh = 0;
  if (!h) return nullptr;
  view_t v{};
  int has = 0;
  vk_texture_lock();
  const VkTexImage *ti = vk_texture_by_id_locked((int)(h & 0xfffff), &v, &has);
  vk_texture_unlock();
  if (ti && has) *vh = ru_view_hash(1, &v);
  return ti;
}

// Tests what the stored packets were recorded against, from cheap generation checks to lookups.
// The first failure raises its own miss counter and returns 0.
int ru_still_valid(RuEnt *e) {
  // A pipeline swapped in since the capture: the stored packets bind the fast-linked one, so the
  // draw is recorded again to take the optimised one (counted with the destroyed objects).
  if (e->dgen != vk_destroy_gen.load() || e->pgen != vk_pipeline_swap_gen.load(std::memory_order_relaxed))
    return ru_rs.miss_destroy++, 0;
  RuParts p = ru_parts(e);
  // The state inherited from earlier packets must still have the values seen at capture.
  if (!rec_slots_match(p.dep, p.deph, e->ndep)) return ru_rs.miss_dep++, 0;
  for (u32 i = 0; i < e->nmem; i++) {
    VkMemSpan sp;
    if (!vk_mem_resolve(p.mem[i].addr, p.mem[i].size, &sp) || sp.buffer != p.mem[i].buf || sp.offset != p.mem[i].off)
      return ru_rs.miss_mem++, 0;
  }
  for (u32 i = 0; i < e->ntex; i++) {
    const RuTex &t = p.tex[i];
    // An unchanged token settles it without the lock. A changed one is still accepted if the slot
    // gives the same image and view hash.
    if (tok_of(t.h) == t.tok) continue;
    u64 vh;
    if (ru_tex_resolve(t.h, &vh) != t.ti || vh != t.vh) return ru_rs.miss_tex++, 0;
  }
  if (e->ntex && vk_sampler_gen() != e->sgen) return ru_rs.miss_samp++, 0;
  return 1;
}

// Asks ahead whether the buffers of kinds 1 and 4 can be bound. This must come before
// ru_replay_hit, which can no longer back out once packets are emitted.
int ru_sets_possible(VkExec *ex, RuEnt *e) {
  u8 *at = ru_parts(e).sets;
  for (u32 j = 0; j < e->nset; j++) {
    const RuSetH *h = reinterpret_cast<const RuSetH *>(at);
    const u8 *kind = at + sizeof(RuSetH) + 24 * (size_t)h->n, *st = kind + h->n, *slot = st + h->n;
    for (u32 i = 0; i < h->n; i++) {
      if (kind[i] == 1 && !ru_ubo_ok(ex, st[i], slot[i])) return ru_rs.miss_set++, 0;
      if (kind[i] == 4 && !ru_cbw_ok(ex, st[i], slot[i])) return ru_rs.miss_set++, 0;
    }
    at += ru_set_bytes(h->n);
  }
  return 1;
}

// Emits all packets but the last, binds the descriptor sets anew, then emits the last one, so the
// sets are in place when it runs. With 5 packets that is 0 to 3, the sets, then 4. The caller must
// have passed the entry through both checks first.
void ru_replay_hit(VkExec *ex, RuEnt *e) NO_THREAD_SAFETY_ANALYSIS {
  u64 t = __rdtsc();
  const u64 t0 = t;
  // Each phase's ticks go to its lap.
  auto lap = [&t](int i) {
    const u64 now = __rdtsc();
    ru_rs.lap[i] += now - t;
    t = now;
  };
  RuParts p = ru_parts(e);
  if (!tex_ep) {
    // One entry for each value of the 20-bit slot id.
    tex_ep = (u32 *)calloc(1u << 20, sizeof(u32));
    if (!tex_ep) rt_fatal("vk_reuse: out of memory");
  }
  const u32 epoch = vk_texture_epoch();
  int locked = 0;
  for (u32 i = 0; i < e->ntex; i++) {
    const u32 id = (u32)(p.tex[i].h & 0xfffff);
    // A texture needs the lookup only once per epoch. Its result is dropped, as the call is made
    // for the refresh; the lock is taken at the first texture that needs it and held for the rest.
    if (tex_ep[id] == epoch) continue;
    if (!locked) vk_texture_lock(), locked = 1;
    vk_texture_by_id_locked((int)id, nullptr, nullptr);
    tex_ep[id] = epoch;
  }
  if (locked) vk_texture_unlock();
  for (u32 i = 0; i < e->ntex; i++)
    if (p.tex[i].image) vk_exec_dc_read(p.tex[i].image);
  lap(0);

  // The capture's window is free to use here, because ru_draw arms a capture only when it does not
  // replay.
  RecWin &w = CAPX.win;
  w.nwords = e->nwords;
  w.nreloc = e->nreloc;
  w.npk = e->npk;
  w.npair = e->npair;
  memcpy(w.words, p.words, 8 * (size_t)e->nwords);
  memcpy(w.reloc, p.reloc, 2 * (size_t)e->nreloc);
  memcpy(w.ph, p.ph, 8 * (size_t)e->npair);
  memcpy(w.pk_pair, p.pk, 2 * ((size_t)e->npk + 1));
  memcpy(w.psl, p.psl, e->npair);
  lap(1);
  rec_win_emit(ex->cb, &w, 0, (int)e->npk - 1);
  lap(2);

  // The emitted packets changed bindings without the draw code's record of them, so that record
  // must go before sets are bound, and again after the last packet.
  vk_exec_draw_forget();
  u8 *at = p.sets;
  for (u32 j = 0; j < e->nset; j++) {
    RuSetH *h = reinterpret_cast<RuSetH *>(at);
    VkDescSlot ds[96];
    memcpy(ds, at + sizeof(RuSetH), 24 * (size_t)h->n);
    const u8 *kind = at + sizeof(RuSetH) + 24 * (size_t)h->n;
    const int r = ru_bind_set(ex, h->info, h->s, ds, h->n, h->i0, h->i1, kind, kind + h->n, kind + 2 * h->n,
                              e->c0_binst, &h->m);
    if (!r) rt_fatal("vk_reuse: a set of a reused draw could not be bound again after its window was emitted");
    ru_rs.sets++;
    if (r == 2) ru_rs.sets_memo++;
    at += ru_set_bytes(h->n);
  }
  lap(3);
  rec_win_emit(ex->cb, &w, (int)e->npk - 1, (int)e->npk);
  ex->recorded += (i32)(e->nset + e->npk);
  ex->fb_dirty |= e->fb_after;
  // The next draw recorded normally must set all its dynamic state, since the packets have
  // replaced it.
  ex->dirty = VK_EXEC_DIRTY_ALL;
  vk_exec_draw_forget();
  vk_exec_count(&vk_exec_frame_cur->draws);
  lap(4);
  ru_rs.tsc[1] += t - t0;
}

// Returns 1 when the draw was emitted from the store. On 0 the caller records it itself, possibly
// with a capture armed, which ru_draw_end then closes.
int ru_draw(VkExec *ex, u32 op, const void *payload) {
  if (!active(ex)) return 0;
  const u64 t0 = __rdtsc();
  const u64 key = ru_draw_key(ex, op, payload);
  CAPX.check = nullptr;
  int seen = 0;
  RuEnt *e = ru_lookup(ex, key, &seen);
  const u64 t1 = __rdtsc();
  ru_rs.klap += t1 - t0;
  int valid = 0;
  if (e) {
    valid = ru_still_valid(e);
    const u64 t2 = __rdtsc();
    ru_rs.vlap[0] += t2 - t1;
    if (valid) {
      valid = ru_sets_possible(ex, e);
      ru_rs.tsc[0] += __rdtsc() - t2;
    }
  }
  if (valid) {
    // Mode 2 records a valid draw again and compares it with the entry. Mode 4 does the lookup and
    // both checks but also records the draw again.
    if (ru_on == 2) {
      CAPX.check = e;
    } else if (ru_on != 4) {
      // An entry from an older generation is copied into the current one and replayed from the
      // copy. If the arena has no room, the old entry is used as it is.
      if (e->gen != ru_cur_gen) {
        if (RuEnt *c = static_cast<RuEnt *>(ru_arena_alloc(e->size))) {
          memcpy(c, e, e->size);
          c->gen = ru_cur_gen;
          ru_put(c);
          e = c;
        }
      }
      ru_rs.hits++;
      ru_replay_hit(ex, e);
      return 1;
    }
  } else if (!e) {
    (seen ? ru_rs.miss_inputs : ru_rs.miss_none)++;
  }
  // Reached on a miss, on a failed check and in modes 2 and 4; the capture armed here covers the
  // recording that follows.
  ru_why_note(ex, op, payload, key, seen);
  ru_cap_arm(ex, key);
  ru_rs.alap += __rdtsc() - t1;
  return 0;
}
