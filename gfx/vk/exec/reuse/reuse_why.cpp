// Why draws miss the reuse cache (KZV_REUSE_WHY): per program and payload, which parts of the key
// differ from the last time they were drawn; and how many keys of one large submission come back
// two large submissions later, per part. Measurement only: nothing here changes a replay.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/reuse/reuse_hash.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/exec/xfer/vk_exec_xfer.h"

// Measures why draws miss, in two ways. ru_why_note splits the key into the parts named here and
// compares them with those last noted for the same program and payload; the counts are printed and
// cleared by log_parts in reuse_stats.cpp. With a positive KZV_REUSE_WHY it also adds the key and
// its parts to lists, which ru_why_submission sorts and checks against the large submission two
// before. The names follow the indices that ru_key_parts fills, and the state is shared without
// locks, so one thread has to make all calls.
const char *const ru_part_names[RU_NPARTS] = {"rt",         "viewports",  "scissor..blend", "copy stride",
                                              "pools",      "pipe formats", "pipe blend",   "pipe state",
                                              "pipe vertex", "pass",       "query",          "prog stages"};
u64 ru_why_new;
u64 ru_why_cnt[RU_NPARTS];

namespace {

// ru_why_note picks a record with a 16-bit mask, so the two have to change together.
constexpr u32 WHY_N = 65536;
constexpr int KSETS = 2 + RU_NPARTS;  // the key, program and payload, each part
constexpr u32 LARGE = 1000;           // looked-up draws that make a submission large
constexpr int MAX_REPORTS = 6;

// One record per table position: another program and payload that lands there replaces it. pk is
// stored with bit 0 set, so a zeroed record matches nothing.
struct WhyRec {
  u64 pk;
  u64 parts[RU_NPARTS];
  p_set_rt rt;
};

int why_on;    // not 0: miss notes; above 0: also the key sets (a negative value is notes only)
int why_read_done;  // KZV_REUSE_WHY is read once
WhyRec *why_tab;
int nlog;
// Generation 0 the current submission, 1 the last large one, 2 the one before it.
u64 *kset[KSETS][3];
u32 kn[KSETS][3];
u32 kcap[KSETS][3];
// Draws added to the lists in the current submission, and the divisor of the percentages.
u32 why_seen;

template <class T>
u64 bytes_of(u64 h, const T &v) {
  return ru_hbytes(h, &v, sizeof v);
}

// The bytes of VkExec from member a up to member b.
u64 range_hash(const VkExec *ex, size_t a, size_t b) {
  // The length is unsigned, so member a has to lie before member b in VkExec.
  return ru_hbytes(0, reinterpret_cast<const u8 *>(ex) + a, b - a);
}

void why_read(void) {
  const char *v = cfg_get("KZV_REUSE_WHY");
  why_read_done = 1;
  // Text that is not a number reads as 0 and leaves the diagnostics off; -1 gives the miss notes
  // without the key sets.
  why_on = v ? atoi(v) : 0;
  if (!why_on) return;
  why_tab = static_cast<WhyRec *>(calloc(WHY_N, sizeof(WhyRec)));
  if (!why_tab) rt_fatal("vk_reuse: out of memory");
}

void kset_add(u64 key, u64 pp, const u64 *parts) {
  u64 v[KSETS];
  v[0] = key;
  v[1] = pp;
  // Mixing in pp ties a part to its program and payload, so it counts as coming back only when the
  // same draw had it, not when some other draw did.
  for (int i = 0; i < RU_NPARTS; i++) v[2 + i] = ru_mix(pp, parts[i]);
  for (int i = 0; i < KSETS; i++) {
    // Capacity belongs to the buffer and moves with it between generations, so each list checks
    // its own; it starts at 8192 and doubles.
    if (kn[i][0] == kcap[i][0]) {
      const u32 c = kcap[i][0] ? kcap[i][0] * 2 : 8192;
      u64 *p = static_cast<u64 *>(realloc(kset[i][0], sizeof(u64) * c));
      if (!p) rt_fatal("vk_reuse: out of memory");
      kset[i][0] = p;
      kcap[i][0] = c;
    }
    kset[i][0][kn[i][0]++] = v[i];
  }
  why_seen++;
}

int differs(const p_set_rt &a, const p_set_rt &b, int j) {
  if (a.color[j] != b.color[j] || a.has_cview[j] != b.has_cview[j]) return 1;
  return a.has_cview[j] && memcmp(&a.cview[j], &b.cview[j], sizeof(view_t)) != 0;
}

// Stops after six reports. differs compares texture pointers, while ru_rt_hash looks at the memory
// address and description behind them, so the target part can change with no color line following.
void report_targets(const p_set_rt &was, const p_set_rt &now) {
  if (nlog >= MAX_REPORTS) return;
  nlog++;
  rt_log("vk_reuse why: targets n %d/%d color0 %p/%p depth %p/%p cview0 %d/%d dview %d/%d", was.n, now.n,
         (void *)was.color[0], (void *)now.color[0], (void *)was.depth, (void *)now.depth, was.has_cview[0],
         now.has_cview[0], was.has_dview, now.has_dview);
  for (int j = 0; j < 8; j++)
    if (differs(was, now, j))
      rt_log("vk_reuse why:  color %d differs (%p/%p)", j, (void *)was.color[j], (void *)now.color[j]);
}

}  // namespace

// Each part hashes one group of the state that ru_draw_key covers, with the masks of pipe_norm, so
// bits the key ignores do not show up as differences. The program serial and the payload are left
// out because ru_why_note uses them to find the record.
void ru_key_parts(const VkExec *ex, u64 p[RU_NPARTS]) {
  const VkPipeState &s = ex->pipe;
  p[0] = ru_rt_hash(&ex->rt);
  p[1] = range_hash(ex, offsetof(VkExec, vp), offsetof(VkExec, scissor));
  p[2] = range_hash(ex, offsetof(VkExec, scissor), offsetof(VkExec, copy_stride));
  p[3] = ru_mix(0, (u64)ex->copy_stride);
  p[4] = ru_mix(ru_mix(0, (u64)(uintptr_t)ex->tex_pool), (u64)(uintptr_t)ex->samp_pool);
  p[5] = ru_hbytes(0, reinterpret_cast<const u8 *>(&s) + offsetof(VkPipeState, color_fmt),
                   offsetof(VkPipeState, alpha_ref) - offsetof(VkPipeState, color_fmt));
  u64 h = 0;
  for (const blend_st &b : s.blend) h = ru_mix(h, b.w & ((1ull << 37) - 1));
  p[6] = ru_mix(h, s.color.w & 0xFFFF);
  h = bytes_of(0, s.alpha_ref);
  h = bytes_of(h, s.chmask);
  h = bytes_of(h, s.ms);
  h = ru_mix(h, s.poly.w & 0xFF);
  p[7] = ru_mix(h, s.ds.w & ((1ull << 39) - 1));
  p[8] = bytes_of(bytes_of(0, s.vattr), s.vstream);
  // The fields are packed into one word: in_pass 1, fbl_mask 3 and nfbl 2 give 0x0002000000000301.
  p[9] = ru_mix(0, (u64)(u32)ex->in_pass | (u64)ex->fbl_mask << 8 | (u64)(u32)ex->nfbl << 48);
  p[10] = ru_mix(0, (u64)(u32)vk_exec_oq_state());
  p[11] = ru_mix(0, (u64)(u32)ex->prog_stages);
}

void ru_why_note(VkExec *ex, u32 op, const void *payload, u64 key, int seen) {
  if (!why_read_done) why_read();
  if (!why_on) return;
  const u64 serial = ex->prog ? ex->prog->serial : 0;
  const u64 pk = ru_hbytes(serial, payload, op == 26 ? sizeof(p_draw_idx) : sizeof(p_draw));
  u64 parts[RU_NPARTS];
  ru_key_parts(ex, parts);
  WhyRec &r = why_tab[(pk >> 20) & 0xffff];
  // seen means that a fresh slot had this key and the miss has another cause, so only unseen keys
  // count as new. One key can differ in several parts, so the part counts may add up to more than
  // ru_why_new.
  if (!seen && r.pk == (pk | 1)) {
    ru_why_new++;
    for (int i = 0; i < RU_NPARTS; i++) ru_why_cnt[i] += parts[i] != r.parts[i];
    if (parts[0] != r.parts[0]) report_targets(r.rt, ex->rt);
  }
  // Replaced on every note, after the comparison and the report have used the old values, so the
  // next draw is measured against the latest one.
  r.pk = pk | 1;
  memcpy(r.parts, parts, sizeof parts);
  r.rt = ex->rt;
  if (why_on > 0) kset_add(key, ru_mix(pk, op), parts);
}

// Runs before the new submission's draws, so generation 0 still holds the previous one. Fewer than
// 1000 noted draws are dropped without moving the generations. The third large submission is the
// first with a list to compare against; until then the shares are 0.0%.
void ru_why_submission(void) {
  if (why_on <= 0) return;
  if (why_seen >= LARGE) {
    char text[512];
    size_t len = 0;
    text[0] = 0;
    for (int i = 0; i < KSETS; i++) {
      u64 *cur = kset[i][0];
      // Sorted in place, because this same list is searched with binary_search once it has become
      // generation 2. Duplicates stay in, so the share is per draw.
      std::sort(cur, cur + kn[i][0]);
      const u64 *old = kset[i][2];
      const u32 nold = kn[i][2];
      u32 found = 0;
      for (u32 j = 0; j < kn[i][0]; j++) found += old && std::binary_search(old, old + nold, cur[j]);
      const char *name = i == 0 ? "key" : i == 1 ? "prog+payload" : ru_part_names[i - 2];
      const int n = snprintf(text + len, sizeof text - len, " %s %.1f%%", name, 100.0 * found / why_seen);
      if (n > 0) len += (size_t)n < sizeof text - len ? (size_t)n : sizeof text - len - 1;
    }
    rt_log("perf: reuse: of %d draws, keys also two large submissions before, by part:%s", (int)why_seen, text);
    for (int i = 0; i < KSETS; i++) {
      // The oldest buffer comes back as the empty generation 0 with its capacity, which saves
      // allocating again. The moves run from old to new so that no list is overwritten before it
      // has been passed on.
      u64 *a = kset[i][2];
      const u32 c = kcap[i][2];
      kset[i][2] = kset[i][1], kn[i][2] = kn[i][1], kcap[i][2] = kcap[i][1];
      kset[i][1] = kset[i][0], kn[i][1] = kn[i][0], kcap[i][1] = kcap[i][0];
      kset[i][0] = a, kcap[i][0] = c;
    }
  }
  for (int i = 0; i < KSETS; i++) kn[i][0] = 0;
  why_seen = 0;
}

// Clearing why_read_done makes the next ru_why_note read the setting and allocate the table again;
// the counts and capacities must go to 0 along with the freed lists.
void ru_why_test_reset(void) {
  free(why_tab);
  why_tab = nullptr;
  why_on = 0;
  why_read_done = 0;
  nlog = 0;
  for (int i = 0; i < KSETS; i++)
    for (int g = 0; g < 3; g++) {
      free(kset[i][g]);
      kset[i][g] = nullptr;
      kn[i][g] = kcap[i][g] = 0;
    }
  why_seen = 0;
  ru_why_new = 0;
  memset(ru_why_cnt, 0, sizeof ru_why_cnt);
}
