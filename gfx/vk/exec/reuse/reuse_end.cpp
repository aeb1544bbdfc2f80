// The end of a captured draw: stored as an entry, or, in check mode, compared with the entry that
// would have been replayed.
#include <x86intrin.h>

#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

constexpr u32 kCheckLogged = 20;
u32 check_logged;

// Words past the end read as 0, which lets recordings of different length be compared.
u64 word_at(const u64 *w, u32 n, u32 i) { return i < n ? w[i] : 0; }

// Packs the capture into one arena block: a header with the counts, then the arrays placed by
// ru_parts. If the block would be larger than RU_BLOCK or the arena has no room, the draw is
// simply not stored.
void store(VkExec *ex, RuCap *c) {
  const RecWin &w = c->win;
  u8 dep[128];
  u64 deph[128];
  u32 ndep = 0;
  // A slot that held a value before the window and was not written inside it is state the packets
  // inherit. Its value becomes a dependency that rec_slots_match tests later. Slot 70 is bit 6 of
  // word 1.
  for (u32 i = 0; i < 128; i++)
    if (!(w.written[i >> 6] >> (i & 63) & 1) && w.before[i]) dep[ndep] = (u8)i, deph[ndep++] = w.before[i];
  u32 set_bytes = 0;
  for (u32 j = 0; j < c->nset; j++) set_bytes += (u32)ru_set_bytes(c->set[j].n);

  RuEnt h{};
  h.nmem = (u16)c->nmem;
  h.ntex = (u16)c->ntex;
  h.ndep = (u16)ndep;
  h.nset = (u16)c->nset;
  h.nwords = (u16)w.nwords;
  h.nreloc = (u16)w.nreloc;
  h.npk = (u16)w.npk;
  h.ntd = (u16)c->ntd;
  h.npair = (u16)w.npair;
  h.set_bytes = set_bytes;
  // The layout follows from the counts alone, so they are filled in before the size is taken. It
  // is rounded up to 16: 100 becomes 112.
  const size_t size = (ru_parts(&h).end + 15) & ~(size_t)15;
  RuEnt *e = static_cast<RuEnt *>(size <= RU_BLOCK ? ru_arena_alloc(size) : nullptr);
  if (!e) return;
  h.key = c->key;
  h.vmask = vk_exec_streams(ex, c->info);
  memcpy(h.td, c->td, sizeof h.td);
  h.inputs = ru_inputs_of(ex, h.vmask, h.td, h.ntd);
  h.dgen = c->dgen;
  h.pgen = c->pgen;
  h.gen = ru_cur_gen;
  h.size = (u32)size;
  // Keeps only the bits this draw added: 0x001 before and 0x105 after leave 0x104, which a replay
  // ORs in again.
  h.fb_after = ex->fb_dirty & ~c->fb_before;
  h.fbl_read = c->fbl_read;
  h.sgen = vk_sampler_gen();
  h.c0_binst = c0_binst;
  *e = h;
  RuParts p = ru_parts(e);
  memcpy(p.mem, c->mem, sizeof(RuMem) * c->nmem);
  for (u32 i = 0; i < c->ntex; i++) {
    p.tex[i] = c->tex[i];
    // The image and view hash let an entry survive a changed slot token when the slot still leads
    // to the same texture.
    p.tex[i].ti = ru_tex_resolve(c->tex[i].h, &p.tex[i].vh);
  }
  memset(p.dep, 0, (ndep + 7) & ~7u);
  memcpy(p.dep, dep, ndep);
  memcpy(p.deph, deph, 8 * (size_t)ndep);
  // Each set is a header, n slots of 24 bytes, then n bytes each of kind, st and slot, padded to
  // 8. For n = 3 that is 72 bytes and then 9 padded to 16. ru_sets_possible and ru_replay_hit walk
  // the same layout by hand, so all three must change together.
  u8 *at = p.sets;
  for (u32 j = 0; j < c->nset; j++) {
    const RuSet &s = c->set[j];
    RuSetH sh{s.info, s.s, s.n, s.i0, s.i1, RuSetMemo{}};
    memcpy(at, &sh, sizeof sh);
    u8 *d = at + sizeof sh;
    memcpy(d, s.ds, 24 * (size_t)s.n);
    d += 24 * (size_t)s.n;
    memset(d, 0, ((3 * (size_t)s.n + 7) & ~(size_t)7));
    memcpy(d, s.kind, s.n);
    memcpy(d + s.n, s.kst, s.n);
    memcpy(d + 2 * s.n, s.kslot, s.n);
    at += ru_set_bytes(s.n);
  }
  memcpy(p.words, w.words, 8 * (size_t)w.nwords);
  memcpy(p.ph, w.ph, 8 * (size_t)w.npair);
  memcpy(p.reloc, w.reloc, 2 * (size_t)w.nreloc);
  // One more than the number of packets, because the array also holds the end of the last one.
  memcpy(p.pk, w.pk_pair, 2 * ((size_t)w.npk + 1));
  memcpy(p.psl, w.psl, w.npair);
  // Entered only when complete, so a lookup cannot find a half-filled entry.
  ru_put(e);
  ru_rs.stored++;
}

}  // namespace

// Compares the stored words with a recording just made of the same draw, and logs the first
// difference for at most kCheckLogged mismatches.
void ru_check_compare(const RuEnt *e, const RecWin *w) {
  const u64 *cw = ru_parts(const_cast<RuEnt *>(e)).words;
  const u32 n = e->nwords > w->nwords ? e->nwords : w->nwords;
  u32 first = n;
  for (u32 i = 0; i < n && first == n; i++)
    if (word_at(cw, e->nwords, i) != word_at(w->words, w->nwords, i)) first = i;
  // The counts are compared too, because extra words that are all 0 would not show up as a
  // difference.
  if (first == n && e->nwords == w->nwords && e->nreloc == w->nreloc) {
    ru_rs.check_ok++;
    return;
  }
  ru_rs.check_bad++;
  if (check_logged >= kCheckLogged) return;
  check_logged++;
  // The packet holding the word, in whichever recording has it.
  const u64 *pw = first < e->nwords ? cw : w->words;
  const u32 pn = first < e->nwords ? e->nwords : w->nwords;
  u32 at = 0, op = 0;
  // A packet's first word has its length in words in the upper half and its operation in the low
  // 16 bits. With packets of 4 and 6 words, a difference at word 7 is word 3 of the second. A zero
  // length stops the walk, which could not advance.
  while (at < pn) {
    const u32 len = (u32)(pw[at] >> 32);
    if (!len || first < at + len) {
      op = (u32)(pw[at] & 0xffff);
      break;
    }
    at += len;
  }
  rt_log("vk_reuse check: a hit's packets differ from its replay: %u/%u words, first difference at word %u "
         "(%s word %u; cached %#llx, replayed %#llx)",
         (unsigned)e->nwords, (unsigned)w->nwords, (unsigned)first, rec_op_name(op), (unsigned)(first - at),
         (unsigned long long)word_at(cw, e->nwords, first), (unsigned long long)word_at(w->words, w->nwords, first));
}

namespace {

// Disarms before anything else so that no later note reaches this capture, and closes the window
// even when the draw was already found unfit. In check mode the result is compared and never
// stored.
void end_capture(VkExec *ex, RuCap *c) {
  ru_cap = nullptr;
  const int closed = rec_cap_end();
  if (c->check) {
    if (closed) ru_check_compare(c->check, &c->win);
    c->check = nullptr;
    return;
  }
  if (c->bad) {
    ru_rs.bad[c->bad & 7]++;
    return;
  }
  if (!closed) {
    ru_rs.bad[RU_BAD_WINDOW]++;
    const int why = rec_cap_why();
    ru_rs.win_why[why < 0 ? 0 : why > 63 ? 63 : why]++;
    return;
  }
  store(ex, c);
}

}  // namespace

// Does nothing when no capture is armed, so it may also follow a draw that was not captured.
void ru_draw_end(VkExec *ex) {
  RuCap *c = ru_cap;
  if (!c) return;
  const u64 t0 = __rdtsc();
  end_capture(ex, c);
  ru_rs.slap += __rdtsc() - t0;
}

void ru_check_log_reset(void) { check_logged = 0; }
