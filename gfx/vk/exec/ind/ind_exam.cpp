// The examination of a completed pass's read-back, on the "vk completion" thread: per draw the
// record check or the hashes, the instance sums and the processor's view, then one line per
// vertex tag.
#include <vk_mem_alloc.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/ind/ind_int.h"
#include "platform/plat_file.h"

IndCheck ind_check;
std::atomic<u64> ind_examined;

namespace {

// Copies the bytes out, so p needs no alignment.
u32 word(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// Totals of one vertex tag in a pass: drew counts the draws whose instance sum is not zero, and
// first adds up the first-instance words of records that have instances.
struct TagSum {
  u32 vs;
  u32 draws, drew;
  u64 inst, first;
};

// Appends to a line buffer, never past its end.
struct Line {
  char s[1400];
  size_t n = 0;
  Line() { s[0] = 0; }
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= sizeof s - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int k = vsnprintf(s + n, sizeof s - n, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so a cut-off piece must move n only to the closing
    // zero: at n = 1390 a 30-character piece leaves n at 1399.
    if (k > 0) n += (size_t)k < sizeof s - n ? (size_t)k : sizeof s - n - 1;
  }
};

// Records of a draw wholly inside its copied bytes (a first-instance word needs fi_at + 4).
u64 records_copied(const IndDraw &d) {
  if (d.len < (u64)d.fi_at + 4) return 0;
  if (!d.stride) return 1;
  // With fi_at 16, stride 20 and len 60 this is 40 / 20 + 1 = 3 records.
  return (d.len - d.fi_at - 4) / d.stride + 1;
}

void check_records(const IndPass *p, const IndDraw &d, int i, u32 ic0, u32 fi0, const IndCfg &cfg) {
  IndCheck &k = ind_check;
  // The chosen resource must hold records 0 to fi0 + ic0 - 1, so the loop below stays inside the
  // copy: ic0 3 and fi0 2 need 400 bytes.
  const u64 need = ((u64)ic0 + fi0) * IND_RECORD;
  const HRes *r = nullptr;
  for (int j = 0; j < d.nres && !r; j++)
    if (p->res[d.res[j]].sz >= need) r = &p->res[d.res[j]];
  if (!r || !ic0) return;
  const u8 *base = p->map + r->at;
  const u8 *first = base + (u64)fi0 * IND_RECORD;
  const u32 kind = word(first + 76);
  u64 sum = 0;
  u32 other = 0;
  for (u64 j = fi0; j < (u64)fi0 + ic0; j++) {
    const u8 *rec = base + j * IND_RECORD;
    // Adding the record hashes makes the sum independent of record order, so the same set in
    // another order logs the same value.
    sum += ind_fnv64(rec, IND_RECORD);
    if (word(rec + 76) != kind) other++;
  }
  k.draws++;
  if (cfg.check_sets) {
    Line sets;
    for (int st = 0; st < 2; st++)
      for (int s = 0; s < 18; s++)
        if (d.uh[st][s]) sets.add(" %c%d=%08x", st ? 'f' : 'v', s, d.uh[st][s]);
    rt_log("indk: f%llu vs %08x d%d ic %u set %016llx%s", (unsigned long long)p->frame, d.vs, i, ic0,
           (unsigned long long)sum, sets.s);
    Line words;
    for (int w = 0; w < 20; w++) words.add(" %08x", word(first + 4 * w));
    rt_log("indw: f%llu vs %08x d%d%s", (unsigned long long)p->frame, d.vs, i, words.s);
  }
  if (!other) return;
  k.mixed++;
  // mixed has already counted this draw, so the per-frame totals go on counting after the 200
  // lines are used up; lines is not reset with the frame.
  if (k.lines >= IND_MIXED_LINES) return;
  k.lines++;
  rt_log("indc: f%llu vs %08x d%d ic %u fi %u: %u of the records not of kind %u", (unsigned long long)p->frame, d.vs,
         i, ic0, fi0, other, kind);
}

void hash_line(const IndPass *p, const IndDraw &d, int i, u32 count, u32 ic0, u32 fi0, const IndCfg &cfg) {
  Line list;
  for (int j = 0; j < d.nres; j++) {
    const HRes &h = p->res[d.res[j]];
    const u8 tag = d.rtag[j];
    const u64 hash = (u32)ind_fnv64(p->map + h.at, h.sz);
    list.add(" %c%c%d=%llx+%x:%08llx", tag & 0x80 ? 'f' : 'v', tag & 0x40 ? 'u' : 's', tag & 63,
             (unsigned long long)h.addr, (u32)h.sz, (unsigned long long)hash);
    if (!cfg.dump) continue;
    char path[1024];
    snprintf(path, sizeof path, "%s/f%llu-%llx.bin", cfg.dump, (unsigned long long)p->frame,
             (unsigned long long)h.addr);
    // A file already there is kept, so the first copy of an address in a frame is the one on disk.
    if (!plat_file_exists(path) && !plat_file_write(path, p->map + h.at, h.sz))
      rt_log("vk: %s: cannot be written (KZV_IND_DUMP)", path);
  }
  // The count word sits directly after the records, so four more bytes take it into the hash.
  const u64 args = ind_fnv64(p->map + d.at, d.len + (d.has_count ? 4 : 0));
  rt_log("indh: f%llu vs %08x d%d count %u ic0 %u fi0 %u args %016llx at %#llx fence %llu%s",
         (unsigned long long)p->frame, d.vs, i, count, ic0, fi0, (unsigned long long)args, (unsigned long long)d.ga,
         (unsigned long long)p->fence, list.s);
}

}  // namespace

void ind_examine(const IndPass *p) {
  const IndCfg &cfg = ind_cfg();
  IndCheck &k = ind_check;
  // A frame's totals are logged when a pass of another frame arrives, because several passes can
  // share a frame.
  if (cfg.check_addr && (!k.started || k.frame != p->frame)) {
    if (k.started)
      rt_log("indc: f%llu %llu draws checked, %llu mixed", (unsigned long long)k.frame, (unsigned long long)k.draws,
             (unsigned long long)k.mixed);
    k.started = 1;
    k.frame = p->frame;
    k.draws = k.mixed = 0;
  }
  TagSum tags[IND_PASS_TAGS];
  int ntags = 0;
  for (int i = 0; i < p->n; i++) {
    const IndDraw &d = p->d[i];
    const u8 *rec = p->map + d.at;
    u64 count = 1;
    if (d.has_count) {
      count = word(rec + d.len);
      // The count comes from the GPU, so it is held to the draw's maximum and then to the records
      // copied; the loop below reads no further than that.
      if (count > d.max) count = d.max;
    }
    const u64 fit = records_copied(d);
    if (count > fit) count = fit;
    const u32 ic0 = d.len >= 8 ? word(rec + 4) : 0;
    const u32 fi0 = fit ? word(rec + d.fi_at) : 0;
    if (cfg.check_addr) check_records(p, d, i, ic0, fi0, cfg);
    else if (cfg.hash_on) hash_line(p, d, i, (u32)count, ic0, fi0, cfg);
    u64 inst = 0, first = 0;
    for (u64 j = 0; j < count; j++) {
      const u8 *r = rec + j * d.stride;
      const u32 ic = word(r + 4);
      inst += ic;
      if (ic) first += word(r + d.fi_at);
    }
    if (d.cpu_ok && !d.has_count)
      rt_log("indd: f%llu vs %08x cpu ic %u fi %u gpu ic %u fi %u ahead %llu ssbo %#llx state %d",
             (unsigned long long)p->frame, d.vs, d.cpu_ic, d.cpu_fi, ic0, fi0, (unsigned long long)d.ahead,
             (unsigned long long)d.ssbo, d.ssbo_state);
    int t = 0;
    while (t < ntags && tags[t].vs != d.vs) t++;
    if (t == ntags) {
      // The draw's own lines are already logged; only its sums are dropped once 32 other tags hold
      // the table.
      if (ntags == IND_PASS_TAGS) continue;
      tags[ntags++] = TagSum{d.vs, 0, 0, 0, 0};
    }
    TagSum &s = tags[t];
    s.draws++;
    if (inst) s.drew++;
    s.inst += inst;
    s.first += first;
  }
  for (int t = 0; t < ntags; t++)
    rt_log("indr: f%llu vs %08x draws %u drew %u inst %llu first %llu", (unsigned long long)p->frame, tags[t].vs,
           tags[t].draws, tags[t].drew, (unsigned long long)tags[t].inst, (unsigned long long)tags[t].first);
}

void ind_pass_done(void *arg) {
  IndPass *p = (IndPass *)arg;
  // On memory that is not host-coherent the GPU's writes are visible to the processor only after
  // this, so it must come before the examination.
  if (p->alloc) vmaInvalidateAllocation(vk_ctx()->vma, p->alloc, 0, VK_WHOLE_SIZE);
  ind_examine(p);
  if (p->alloc) vmaDestroyBuffer(vk_ctx()->vma, p->host, p->alloc);
  free(p->d);
  free(p->res);
  free(p);
  // Raised last, so a reader that sees the new count knows the pass has been examined and freed.
  ind_examined.fetch_add(1);
}
