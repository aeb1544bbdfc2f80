// Noting an indirect draw: its records (and count word) and, with hashing, the buffers its vertex
// and fragment stages read join the pass's read-back list.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/vk/exec/ind/ind_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"

IndCur ind_cur;
thread_local int pass_ind;
IndSeams ind_seams;
int (*vk_ind_cap_busy)(void);

namespace {

int resolve(u64 addr, u64 size, VkMemSpan *out) {
  return ind_seams.resolve ? ind_seams.resolve(addr, size, out) : vk_mem_resolve(addr, size, out);
}

const void *peek(u64 addr, u64 size) {
  return ind_seams.peek ? ind_seams.peek(addr, size, 1) : vk_usnap_peek(addr, size, 1);
}

// Room for need more bytes in the pass's read-back; warned once per pass when there is none.
int room(u64 need) {
  IndCur &c = ind_cur;
  // need is tested against the cap first, so that the subtraction cannot wrap below zero.
  if (need <= IND_PASS_CAP && c.bytes <= IND_PASS_CAP - need) return 1;
  if (!c.capped_warned)
    rt_log("vk: indirect read-back of a pass would pass %llu bytes: further draws and buffers of the pass are left out",
           (unsigned long long)IND_PASS_CAP);
  c.capped_warned = 1;
  return 0;
}

// Capacity starts at 64 and doubles, so need 65 gives 128. Added entries are uninitialised, and
// pointers into the array do not survive a call that grows it.
void grow(void **a, int *cap, int need, size_t size, const char *what) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 64;
  while (n < need) n *= 2;
  void *p = realloc(*a, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory (%s)", what);
  *a = p;
  *cap = n;
}

// 0 stands for an unbound or empty buffer and 1 for one whose bytes peek cannot give.
u32 ub_hash(const p_bind_buf &b) {
  if (!b.addr || !b.size) return 0;
  const u64 n = b.size < IND_UB_HASHED ? b.size : IND_UB_HASHED;
  const void *p = peek(b.addr, n);
  return p ? (u32)ind_fnv64((const u8 *)p, n) : 1;
}

// One binding of a stage as a resource of the draw.
void add_res(IndDraw *d, const IndCfg &cfg, const p_bind_buf &b, u8 tag) {
  if (cfg.check_addr && b.addr != cfg.check_addr) return;
  if (d->nres >= IND_RES_PER_DRAW || !b.addr || !b.size || b.size > IND_RES_MAX) return;
  VkMemSpan s{};
  if (!resolve(b.addr, b.size, &s) || !s.buffer) return;
  const u64 sz = s.avail < b.size ? s.avail : b.size;  // never past what the buffer holds
  if (!sz) return;
  IndCur &c = ind_cur;
  // A binding with the same buffer, offset and size as an earlier one reuses its entry, so its
  // bytes are copied and counted against the cap once.
  int k = 0;
  while (k < c.nres && !(c.res[k].b == s.buffer && c.res[k].off == s.offset && c.res[k].sz == sz)) k++;
  if (k == c.nres) {
    // res holds 16-bit indices, so entry 0xFFFF is the last that fits.
    if (k > 0xFFFF || !room(ind_round4(sz))) return;
    grow((void **)&c.res, &c.cres, c.nres + 1, sizeof(HRes), "KZV_IND_HASH");
    c.res[k] = HRes{s.buffer, s.offset, b.addr, sz, c.bytes};
    c.nres++;
    c.bytes += ind_round4(sz);
  }
  d->res[d->nres] = (u16)k;
  d->rtag[d->nres++] = tag;
}

}  // namespace

u64 ind_record_bytes(u32 stride, u32 max, u64 avail) {
  // Only 20 bytes of the last record are needed, not its whole stride: stride 32 and max 3 give 2
  // * 32 + 20 = 84.
  const u64 n = max <= 1 ? 20 : (u64)stride * (u64)(max - 1) + 20;
  return n < avail ? n : avail;
}

void vk_ind_note_pass(void) { pass_ind = 1; }

void vk_ind_read_note(VkBuffer buf, u64 off, u64 avail, u32 stride, u32 max, VkBuffer cbuf, u64 coff, u32 vs,
                      int has_count, int indexed, u64 guest, VkExec *ex) {
  const IndCfg &cfg = ind_cfg();
  if (!cfg.on) return;
  if (cfg.hash_range) {
    const u64 f = ind_seams.frame ? ind_seams.frame() : vk_exec_presented_frames();
    if (f < cfg.hash_from || f > cfg.hash_to) return;
  }
  // Without a vk_ind_cap_busy hook, "cap" notes nothing.
  if (cfg.hash_cap && !(vk_ind_cap_busy && vk_ind_cap_busy())) return;
  if (cfg.nwant) {
    // For example, vs 0x12ab34cd passes want 0x12ab0000 with wmask 0xffff0000.
    int k = 0;
    while (k < cfg.nwant && (vs & cfg.wmask[k]) != cfg.want[k]) k++;
    if (k == cfg.nwant) return;
  }
  const u64 len = ind_record_bytes(stride, max, avail);
  // Rounding keeps c.bytes, and so the start of the next copy, a multiple of four.
  const u64 need = ind_round4(len + (has_count ? 4 : 0));
  if (!len || !room(need)) return;
  IndCur &c = ind_cur;
  grow((void **)&c.d, &c.cap, c.n + 1, sizeof(IndDraw), "KZV_IND_READ");
  // d stays valid through the add_res calls below, since they grow c.res and never c.d.
  IndDraw &d = c.d[c.n++];
  memset(&d, 0, sizeof d);
  d.buf = buf, d.cbuf = cbuf, d.off = off, d.coff = coff;
  d.vs = vs, d.stride = stride, d.max = max;
  d.at = c.bytes, d.len = len;
  d.has_count = has_count ? 1 : 0;
  d.fi_at = indexed ? 16 : 12;
  d.ga = guest;
  d.ssbo_state = -1;
  c.bytes += need;
  // Reads the record in guest memory now, so that ind_examine can log it beside what the GPU's
  // copy holds; ahead is the submits counted less those replayed.
  if (guest && cfg.nwant) {
    const u32 *rec = (const u32 *)(uintptr_t)guest;
    d.cpu_ic = rec[1];
    d.cpu_fi = rec[d.fi_at / 4];
    d.cpu_ok = 1;
    d.ahead = qgx_submit_count() - gfx_replayed_submits();
    d.ssbo = ex->ssbo[0][0].addr;
    if (d.ssbo) d.ssbo_state = vk_mem_shadow_state(d.ssbo);
  }
  if (cfg.check_sets)
    for (int st = 0; st < 2; st++)
      for (int i = 0; i < 18; i++) d.uh[st][i] = ub_hash(ex->ubo[st][i]);
  if (!cfg.hash_on) return;
  for (int st = 0; st < 2; st++) {
    // Fragment uniform slot 3 becomes 0x80 | 0x40 | 3 = 0xc3, which hash_line prints as fu3.
    const u8 stage = st ? 0x80 : 0;
    for (int i = 0; i < 16; i++) add_res(&d, cfg, ex->ssbo[st][i], (u8)(stage | i));
    for (int i = 0; i < 18; i++) add_res(&d, cfg, ex->ubo[st][i], (u8)(stage | 0x40 | i));
  }
}

int vk_ind_read_on(void) { return ind_cfg().on; }
