// The descriptor build skip: a graphics draw whose pipeline, bound-state bytes and outside inputs
// (texture and sampler tables, memory generations, feedback images, support inputs, addresses
// read from uniform buffers) equal the previous draw's binds nothing, its descriptors being bound
// already. A draw that changed only uniform-buffer bindings rebinds the last sets with new
// dynamic offsets. The check mode builds every draw and stops at the first wrong skip.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "platform/plat_thread.h"

// Each pipeline gets one list of the VkExec byte ranges its descriptors come from, made once under
// a lock and shared by the threads. skip_begin compares a word signature and those bytes with the
// copies the thread kept from its previous draw, bringing the copies up to date as it goes. It
// returns 1 when the bound sets serve as they are or need only new dynamic offsets. On 0 the
// caller builds the descriptors and then calls skip_end, which decides whether the next draw may
// rely on this one.
std::atomic<u64> bind_skips_seen{0};

namespace {

PlatMutex rs_lock;
qgx_hmap rs_lists GUARDED_BY(rs_lock);
thread_local const VkPipeInfo *rs_last;
thread_local const RsList *rs_last_l;

// Scratch space for rs_make, one static copy used under rs_lock. over is set when a 1025th range
// would be needed, and the list is then marked not ok.
struct RsBuild {
  RsRange r[1024];
  u32 n;
  int over;
};
RsBuild rs_tmp GUARDED_BY(rs_lock);

void rs_add_k(RsBuild *b, size_t at, size_t len, u32 uniform) {
  // A range starting where the last one ends joins it when the flags agree: texture slots 4 and 5
  // of one stage, 8 bytes each, become one 16-byte range. Unlike flags stay apart because
  // skip_begin judges uniform-only changes range by range.
  if (b->n && b->r[b->n - 1].off + b->r[b->n - 1].len == at && b->r[b->n - 1].uniform == uniform) {
    b->r[b->n - 1].len += (u32)len;
    return;
  }
  if (b->n == 1024) {
    b->over = 1;
    return;
  }
  b->r[b->n++] = RsRange{(u32)at, (u32)len, uniform};
}

#define RS_AT(m) offsetof(VkExec, m)

// A pipeline that passes one of the limits still gets a list, with ok 0, so the work is not
// repeated and its draws are built in full.
RsList *rs_make(const VkPipeInfo *info) REQUIRES(rs_lock) {
  RsBuild *b = &rs_tmp;
  b->n = 0;
  b->over = 0;
  RsPtr p[4] = {};
  u8 np = 0, sup = 0, c0 = 0, ok = 1;
  u32 nd = 0;
  for (u32 i = 0; i < info->n_bindings && ok; i++) {
    const VkPipeBinding &pb = info->bindings[i];
    const u32 cnt = pb.count ? pb.count : 1;
    nd += cnt;
    if (nd > BIND_MAX_DESC) {
      ok = 0;
      break;
    }
    const int st = bind_stage_table(pb.stage);
    const GfxShaderRes *r = pb.res;
    switch (pb.kind) {
      case GFX_RES_UBO:
        for (u32 k = 0; k < cnt; k++) {
          const int m = (r ? r->slot : 0) + (int)k;
          if (m == 24) {
            rs_add_k(b, RS_AT(c24) + 256 * (size_t)st, 256, 0);
          } else if (m == 0) {
            // The support bank is made from the stage's buffer, texture and image tables and its
            // push constants.
            rs_add_k(b, RS_AT(ubo) + sizeof(p_bind_buf) * 18 * (size_t)st, sizeof(p_bind_buf) * 18, 0);
            rs_add_k(b, RS_AT(ssbo) + sizeof(p_bind_buf) * 16 * (size_t)st, sizeof(p_bind_buf) * 16, 0);
            rs_add_k(b, RS_AT(tex) + 8 * 128 * (size_t)st, 8 * 128, 0);
            rs_add_k(b, RS_AT(img) + 8 * 32 * (size_t)st, 8 * 32, 0);
            rs_add_k(b, RS_AT(c24) + 256 * (size_t)st, 256, 0);
            c0 = 1;
          } else if (m >= 3 && m <= 20) {
            // Slots 3 to 20 are entries 0 to 17 of the stage's table: slot 5 in stage 1 is entry
            // 18 + 2 = 20. Only a dynamic descriptor is flagged uniform, since its offset can move
            // without another set.
            rs_add_k(b, RS_AT(ubo) + sizeof(p_bind_buf) * (18 * (size_t)st + (size_t)(m - 3)), sizeof(p_bind_buf),
                     pb.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC);
          }
        }
        break;
      case GFX_RES_SSBO:
        if (r && r->cbuf_slot >= 3 && r->cbuf_slot <= 20) {
          // The storage buffer's address is read out of this uniform buffer, so comparing the
          // binding is not enough: the pointer becomes a signature word too. A fifth such buffer
          // makes the list not ok.
          rs_add_k(b, RS_AT(ubo) + sizeof(p_bind_buf) * (18 * (size_t)st + (size_t)(r->cbuf_slot - 3)),
                   sizeof(p_bind_buf), 0);
          if (np == 4) ok = 0;
          else p[np++] = RsPtr{st, r};
        } else {
          // Found through the support bank: the stage's storage table (and the compute uniform
          // table the bank may name instead).
          rs_add_k(b, RS_AT(ssbo) + sizeof(p_bind_buf) * 16 * (size_t)st, sizeof(p_bind_buf) * 16, 0);
          if (st == 5) rs_add_k(b, RS_AT(ubo) + sizeof(p_bind_buf) * 18 * 5, sizeof(p_bind_buf) * 18, 0);
        }
        break;
      case GFX_RES_TEX:
      case GFX_RES_IMG:
        if (pb.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || pb.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER)
          break;
        for (u32 j = 0; j < cnt; j++) {
          const int s = (r ? r->slot : -1) + (int)j;
          if (s < 0) continue;
          if (pb.kind == GFX_RES_TEX && s < 128) rs_add_k(b, RS_AT(tex) + 8 * (128 * (size_t)st + (size_t)s), 8, 0);
          if (pb.kind == GFX_RES_IMG && s < 32) rs_add_k(b, RS_AT(img) + 8 * (32 * (size_t)st + (size_t)s), 8, 0);
        }
        break;
      default:
        sup = 1;
    }
  }
  u32 bytes = 0;
  for (u32 i = 0; i < b->n; i++) bytes += b->r[i].len;
  // skip_begin lays the ranges end to end in R.body, so their sum may not pass RS_BODY.
  if (b->over || bytes > RS_BODY) ok = 0;
  RsList *l = (RsList *)malloc(sizeof(RsList) + sizeof(RsRange) * (b->n ? b->n : 1));
  if (!l) rt_fatal("vk: out of memory");
  l->n = b->n;
  l->bytes = bytes;
  l->sup = sup;
  l->c0 = c0;
  l->ok = ok;
  l->np = np;
  memcpy(l->p, p, sizeof p);
  memcpy(l->r, b->r, sizeof(RsRange) * b->n);
  return l;
}

u64 float_pair(float a, float b) {
  // Packs the bits rather than the values, so the comparison is exact: 1.0 and 0 give
  // 0x3F80000000000000, and 0.0 differs from -0.0.
  u32 x, y;
  memcpy(&x, &a, 4);
  memcpy(&y, &b, 4);
  return (u64)x << 32 | y;
}

// Miss reason by the index of the first differing signature word; later words count as 5. It
// follows the order of the first six words in sig_words, so the two must change together.
const int sig_cls[6] = {0, 1, 1, 2, 3, 4};

// The signature words of the draw; *nw their number.
u32 sig_words(const VkExec *ex, const VkPipeInfo *info, const RsList *l, u64 *w) {
  u32 n = 0;
  // At most 22 words are written: these 6, 9 feedback images, 2 support words, c0_binst and 4
  // pointers. SKIP_SIG_WORDS must cover them.
  w[n++] = (u64)(uintptr_t)info;
  w[n++] = (u64)(uintptr_t)ex->prog;
  w[n++] = ex->prog ? ex->prog->serial : 0;
  w[n++] = (u64)vk_texture_slots_gen() << 32 | vk_texture_epoch();
  w[n++] = (u64)vk_sampler_gen() << 32 | (u32)ex->nfbl;
  w[n++] = vk_mem_gen() + vk_usnap_gen();
  for (int i = 0; i < ex->nfbl && i < 9; i++) w[n++] = (u64)(uintptr_t)ex->fbl_img[i];
  if (l->sup) {
    float wd, ht;
    if (ex->in_pass && ex->has_vp) wd = ex->vp[0][2], ht = ex->vp[0][3];
    else wd = (float)ex->pass_w, ht = (float)ex->pass_h;
    w[n++] = float_pair(wd, ht);
    const float ps = ex->point_size > 0 ? ex->point_size : 1.0f;
    w[n++] = float_pair(ps, 0);
  }
  if (l->c0) w[n++] = c0_binst;
  // Read afresh for each draw, which catches an address rewritten inside a buffer whose binding
  // stayed the same.
  for (u32 i = 0; i < l->np; i++) w[n++] = ubo_ptr(ex, l->p[i].st, l->p[i].res);
  return n;
}

void census_replay(const BindCensus &c) {
  for (int i = 0; i < c.ncnt; i++) vk_mem_count(c.cnt[i].cls, c.cnt[i].use, c.cnt[i].bytes);
}

// -1 until the setting is read, then 0 off, 1 on, 2 decided by rt_ab at each call.
int ubo_skip_v = -1;

// Rebinds the last sets with new dynamic offsets when the draw differs from the last one only in
// its uniform-buffer bindings; 1 when done.
int ubo_rebind(VkExec *ex, const VkPipeInfo *info) {
  // Everything is checked before the first command is recorded, so a return of 0 leaves the bound
  // sets and DCB untouched for the full build.
  DrawB *db = dtl_b;
  if (DCB.info != info || db->ds_layout != info->layout) return 0;
  const u32 nsets = info->n_sets >= 2 ? 2 : 1;
  u32 dyn[2][64], nd[2] = {0, 0};
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    if (b.type != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) continue;
    const u32 s = nsets == 2 ? b.set : 0;
    const u32 cnt = b.count ? b.count : 1;
    for (u32 j = 0; j < cnt; j++) {
      VkDescriptorBufferInfo bi;
      if (b.kind == GFX_RES_UBO)
        bi = bind_ubo(ex, bind_stage_table(b.stage), (b.res ? b.res->slot : 0) + (int)j, b.res ? (b.res->flags >> 1) & 1 : 0);
      else if (b.kind == 4) bi = bind_support(ex);
      else return 0;
      const u32 k = nd[s]++;
      // Buffer and range are part of the written set and must equal the last draw's; only the
      // offset may move, and it must fit the 32 bits of a dynamic offset.
      if (k >= 64 || k >= DCB.n[s] || bi.buffer != DCB.buf[s][k] || bi.range != DCB.range[s][k] || bi.offset >> 32)
        return 0;
      dyn[s][k] = (u32)bi.offset;
    }
  }
  for (u32 s = 0; s < nsets; s++)
    if (nd[s] != DCB.n[s] || !DCB.set[s] || DCB.set[s] != db->ds_bound[s]) return 0;
  for (u32 s = 0; s < nsets; s++) {
    if (!nd[s] || !memcmp(dyn[s], DCB.dyn[s], 4 * nd[s])) continue;
    rc_vkCmdBindDescriptorSets(ex->cb, info->bind_point, info->layout, s, 1, &DCB.set[s], nd[s], dyn[s]);
    memcpy(DCB.dyn[s], dyn[s], 4 * nd[s]);
  }
  return 1;
}

}  // namespace

const RsList *rs_list(const VkPipeInfo *info) {
  // Lists stay in the table until shutdown, so the thread's last one can be returned without the
  // lock.
  if (info == rs_last && rs_last_l) return rs_last_l;
  plat_mutex_lock(&rs_lock);
  if (!rs_lists.klen) qgx_hm_init(&rs_lists, 8);
  RsList *l = (RsList *)qgx_hm_get(&rs_lists, &info);
  if (!l) {
    l = rs_make(info);
    qgx_hm_put(&rs_lists, &info, l);
  }
  plat_mutex_unlock(&rs_lock);
  rs_last = info;
  rs_last_l = l;
  return l;
}

int bind_skip_mode(void) {
  DrawRS &R = *dtl_rs;
  if (R.on < 0) {
    const char *v = cfg_value("KZV_BIND_SKIP");
    if (v && strcmp(v, "check") == 0) {
      R.on = 2;
      rt_log("vk_exec: descriptor build skip %s", "check");
    } else if (v && strcmp(v, "0") == 0) {
      R.on = 0;
      rt_log("vk_exec: descriptor build skip %s", "off");
    } else {
      R.on = 1;
    }
  }
  return R.on;
}

int ubo_skip_on(void) {
  int v = __atomic_load_n(&ubo_skip_v, __ATOMIC_RELAXED);
  if (v < 0) {
    v = 0;
    if (dc_on()) {
      v = rt_knob("UBO_SKIP", "1");
      rt_log("vk_exec: draws that change only their uniform blocks rebind the last sets %s (KZV_UBO_SKIP)",
             v == 1 ? "on" : v == 2 ? "in the B blocks" : "off");
    }
    __atomic_store_n(&ubo_skip_v, v, __ATOMIC_RELAXED);
  }
  return v == 2 ? rt_ab() : v;
}

int skip_begin(VkExec *ex, const VkPipeInfo *info, const RsList *l, int mode) {
  DrawRS &R = *dtl_rs;
  DrawB *db = dtl_b;
  R.skippable = 0;
  if (!l->ok) {
    // An empty signature cannot match the next draw's, and it also makes skip_end leave res_valid
    // at 0.
    R.hn = 0;
    R.why = 5;
    R.info = nullptr;
  } else {
    u64 w[SKIP_SIG_WORDS];
    const u32 n = sig_words(ex, info, l, w);
    int t = -1;
    const u32 m = n < R.hn ? n : R.hn;
    for (u32 i = 0; i < m && t < 0; i++)
      if (w[i] != R.h[i]) t = (int)i;
    // -1 means no difference. Equal leading words with unequal counts, say 8 against 7, give 5.
    R.why = t < 0 ? (n == R.hn ? -1 : 5) : t < 6 ? sig_cls[t] : 5;
    memcpy(R.h, w, 8 * n);
    R.hn = n;
    // With the same pipeline and no bind op since body was taken, the bytes cannot have changed.
    const int same_gen = R.info == info && R.gen == bind_gen;
    int differs = 0, uniform_only = 1;
    if (!same_gen || mode == 2) {
      const int fresh = R.info != info;  // body holds another pipeline's ranges
      u32 at = 0;
      for (u32 i = 0; i < l->n; i++) {
        const RsRange &r = l->r[i];
        const u8 *src = (const u8 *)ex + r.off;
        if (fresh || memcmp(R.body + at, src, r.len)) {
          differs = 1;
          if (fresh || !r.uniform) uniform_only = 0;
          memcpy(R.body + at, src, r.len);
        }
        at += r.len;
      }
      // With no ranges the loop finds nothing, yet a new pipeline must still count as a change.
      if (fresh && !l->n) differs = 1, uniform_only = 0;
      if (mode == 2 && same_gen && differs)
        rt_fatal("vk_exec: descriptor build skip check: bound slots changed without a bind op");
      if (R.why == -1 && differs) R.why = uniform_only ? 7 : 6;
      R.info = info;
      R.gen = bind_gen;
    }
    if (R.why == -1 && !differs) {
      if (mode == 1 && db->res_valid) {
        census_replay(R.cen);
        BS.bind_skip++;
        bind_skips_seen.fetch_add(1, std::memory_order_relaxed);
        return 1;
      }
      if (mode == 2 && db->res_valid) R.skippable = 1;
    }
    // body already holds the new bindings and res_valid stays 1, so the next draw is compared with
    // this one.
    if (mode == 1 && R.why == 7 && db->res_valid && ubo_skip_on() && ubo_rebind(ex, info)) {
      census_replay(R.cen);
      BS.ubo_skip++;
      return 1;
    }
  }
  if (BS.on > 0 && R.why >= 0) BS.miss[R.why]++;
  // Cleared until skip_end, so an unfinished build is not taken as a base for skipping.
  db->res_valid = 0;
  // Saved before the reset below, because skip_end compares the two builds' counts in check mode.
  if (mode == 2) R.pcen = R.cen;
  R.cen = BindCensus{};
  R.cmds = 0;
  bind_census = &R.cen;
  return 0;
}

void skip_end(VkExec *ex, u32 nd, int push_forgotten) {
  DrawRS &R = *dtl_rs;
  DrawB *db = dtl_b;
  bind_census = nullptr;
  // A push that was not remembered would be recorded again by the next build: nothing to stand on.
  const int valid = !R.cen.volatile_ && !R.cen.over && R.hn != 0 && !push_forgotten;
  if (R.on == 2) {
    const u32 bytes = nd * (u32)sizeof(VkDescSlot);
    if (R.skippable) {
      const char *what = nullptr;
      // A draw that could have been skipped must record no descriptor commands and produce the
      // same slots and census as the build before it.
      if (R.cmds) what = "descriptor commands";
      else if (R.ckn != bytes || memcmp(R.ck, dtl_bra->d, bytes)) what = "other writes";
      else if (R.pcen.ncnt != R.cen.ncnt || memcmp(R.pcen.cnt, R.cen.cnt, sizeof(R.cen.cnt[0]) * R.cen.ncnt))
        what = "other census counts";
      if (what)
        rt_fatal("vk_exec: descriptor build skip check: a draw of program %llu with the inputs of the previous one "
                 "gets %s",
                 (unsigned long long)(ex->prog ? ex->prog->serial : 0), what);
      BS.bind_skip++;
      bind_skips_seen.fetch_add(1, std::memory_order_relaxed);
    }
    R.ckn = bytes;
    memcpy(R.ck, dtl_bra->d, bytes);
  }
  db->res_valid = valid;
}

void bind_skip_shutdown(void) {
  plat_mutex_lock(&rs_lock);
  if (rs_lists.klen) qgx_hm_clear(&rs_lists, free);
  plat_mutex_unlock(&rs_lock);
  rs_last = nullptr;
  rs_last_l = nullptr;
}

void bind_skip_test_reread(void) {
  // Settings return to unread and the thread's kept signature is emptied, so the next draw reads
  // the configuration again and misses.
  __atomic_store_n(&ubo_skip_v, -1, __ATOMIC_RELAXED);
  if (dtl_rs) *dtl_rs = DrawRS{-1};
  rs_last = nullptr;
  rs_last_l = nullptr;
}
