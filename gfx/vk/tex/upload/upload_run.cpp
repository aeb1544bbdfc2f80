// The upload of a mirrored entry: every level and layer of its storage deswizzled into one staging
// buffer of the upload batch (ASTC decoded and three-component texels widened on the way), copied
// into the image, and counted.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "core/diag/perf_count.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_clock.h"

namespace {

enum Mode { PLAIN, ASTC_CPU, RGB, ASTC_GPU };

std::atomic<int> g_no_layout, g_unreadable, g_no_gpu_astc;
std::atomic<u32> g_last_regions;  // tests

// One level and layer: where its texels go in staging and what the storage holds for it.
struct Region {
  u64 offset;         // in staging, 16-byte aligned
  u32 level, layer;   // image level and layer
  u32 w, h, sl;       // texels and slices of the level
  u64 row_bytes;      // bytes of a row of blocks in the storage
  u32 rows;           // block rows
  u64 raw;            // bytes of the level and layer in the storage, rows after rows
};

u64 align16(u64 v) { return (v + 15) & ~15ull; }

// The storage's bytes of one region into dst (row_bytes apart), or -1 when there are none.
int deswizzle(const Tex *e, const Region &r, int readable, u8 *dst) {
  if (!readable) return -1;
  const qgx_texdesc *d = &e->t.d;
  const u32 level = r.level + e->pub.drop;
  if (!tex_pitch_linear(*d)) {
    // The rows the deswizzle writes must be the ones sized here.
    u64 row_bytes, base;
    u32 rows, slices, th, td, bpb;
    if (qgx_deswizzle_geom(d, level, r.layer, &row_bytes, &rows, &slices, &base, &th, &td, &bpb) ||
        row_bytes != r.row_bytes || rows != r.rows || slices != r.sl)
      return -1;
  }
  return qgx_deswizzle(d, level, r.layer, (const void *)(uintptr_t)e->pub.addr, dst, r.row_bytes);
}

void not_on_gpu(const Tex *e) {
  log_limited(&g_no_gpu_astc, "ASTC texture %#llx (fmt %#x %ux%u) not decoded on the GPU: left as it was",
              (unsigned long long)e->pub.addr, (unsigned)e->t.d.format, e->t.d.width, e->t.d.height);
}

void no_layout(const Tex *e, const Region &r) {
  log_limited(&g_no_layout, "texture %#llx fmt %#x target %d: level %u layer %u has no CPU layout; uploaded as zeros",
              (unsigned long long)e->pub.addr, (unsigned)e->t.d.format, (int)e->t.d.target, r.level + e->pub.drop,
              r.layer);
}

// Counts the upload and logs it; the entry then holds its storage's texels.
void finish(Tex *e, u64 p0, u64 t0) REQUIRES(tex_lock) {
  const u64 ns = kern_now_ns() - t0;
  const u64 bytes = tex_storage_size(e);
  UpCounters &c = up_cnt;
  if (e->uploaded) {
    c.n_reuploads++;
    perf_count(PERF_CNT_TEX_REUP);
    c.ru_n++, c.ru_bytes += bytes, c.ru_ns += ns;
    if (e->wt_n > 0) {
      c.ru_wt_n++, c.ru_wt_bytes += bytes, c.ru_wt_ns += ns;
      if (rt_trace & RT_TRACE_PERF)
        rt_log("perf: frame %llu: re-upload after %u WriteTexels: texture %#llx fmt %#x %ux%u, %.1f KiB, %.3f ms",
               (unsigned long long)gfx_stats().frames, e->wt_n, (unsigned long long)e->pub.addr, (unsigned)e->t.d.format,
               e->t.d.width, e->t.d.height, bytes / 1024.0, ns / 1e6);
    }
  } else {
    c.n_uploads++;
    perf_count(PERF_CNT_TEX_UP);
  }
  up_log_upload(e, e->uploaded);
  e->wt_n = 0;
  e->uploaded = 1;
  e->n_up++;
  perf_end(PERF_TEX, p0);
}

// Level 0, layer 0 of a texture of one slice: what the button sheet's redraw looks at.
bool sheet_candidate(const Tex *e, const Region &r) {
  return r.level == 0 && r.layer == 0 && r.sl == 1 && e->pub.layers == 1;
}

}  // namespace

void upload(Tex *e) {
  const qgx_texdesc &d = e->t.d;
  if (tracing(e->pub.addr))
    rt_log("vk: trace %#llx: upload %u of entry %p (%ux%u target %d), submit epoch %u",
           (unsigned long long)e->pub.addr, e->n_up + 1, (void *)e, d.width, d.height, (int)d.target,
           tex_submit_epoch.load(std::memory_order_relaxed));
  u32 bw = 1, bh = 1;
  const u32 bpb = (u32)qgx_fmt_bpb(d.format, &bw, &bh);
  if (!bpb || !e->pub.addr || !e->pub.image) return;
  const u64 p0 = perf_begin(), t0 = kern_now_ns();

  const TexVkFormat &f = e->f;
  const bool gpu = f.astc_bw && vk_astc_gpu();
  // A re-encoded texture the offline encoder made is taken from the store (the check mode
  // compares GPU decodes, so it leaves the store alone).
  if (f.astc_bw && f.astc_bc7 && up_texpre(e, vk_astc_mode() == VK_ASTC_CHECK)) {
    finish(e, p0, t0);
    return;
  }
  if (f.astc_bw && f.astc_bc7 && !gpu) {
    // Re-encoded ASTC needs the GPU decoder: without it the image keeps what it has.
    not_on_gpu(e);
    finish(e, p0, t0);
    return;
  }
  const Mode mode = gpu ? ASTC_GPU : f.astc_bw ? ASTC_CPU : f.expand_rgb ? RGB : PLAIN;
  // ASTC blocks the GPU samples itself.
  const bool astc_blocks = d.format >= QGX_FORMAT_ASTC_FIRST && d.format <= QGX_FORMAT_ASTC_LAST;
  const bool linear = tex_pitch_linear(d);
  const u32 levels = linear ? 1 : e->pub.levels, layers = linear ? 1 : e->pub.layers;
  const bool one_row = e->pub.type == VK_IMAGE_TYPE_1D, slices3d = e->pub.type == VK_IMAGE_TYPE_3D;

  auto *reg = (Region *)malloc(sizeof(Region) * (size_t)levels * layers);
  auto *cp = (VkBufferImageCopy *)calloc((size_t)levels * layers, sizeof(VkBufferImageCopy));
  auto *ar = mode == ASTC_GPU ? (VkAstcRegion *)calloc((size_t)levels * layers, sizeof(VkAstcRegion)) : nullptr;
  if (!reg || !cp || (mode == ASTC_GPU && !ar)) rt_fatal("vk: out of memory for a texture upload");
  u64 total = 0, most = 0, decoded = 0;
  u32 n = 0;
  for (u32 lv = 0; lv < levels; lv++) {
    const u32 cl = lv + e->pub.drop;
    const u32 w = std::max(d.width >> cl, 1u), h = one_row ? 1 : std::max(d.height >> cl, 1u);
    const u32 sl = slices3d ? std::max(d.depth >> cl, 1u) : 1;
    const u64 cols = (w + bw - 1) / bw, rows = (h + bh - 1) / bh;
    const u64 raw = cols * bpb * sl * rows;
    const u64 texels = (u64)w * h * sl;
    const bool blocks = mode == PLAIN || mode == ASTC_GPU;  // staged as the storage holds them
    const u64 bytes = blocks ? raw : mode == ASTC_CPU ? texels * 4 : texels * bpb / 3 * 4;
    for (u32 layer = 0; layer < layers; layer++, n++) {
      reg[n] = Region{total, lv, layer, w, h, sl, cols * bpb, (u32)rows, raw};
      VkBufferImageCopy &c = cp[n];
      c.bufferOffset = total;
      c.bufferRowLength = mode == PLAIN ? (u32)(cols * bw) : w;
      c.bufferImageHeight = mode == PLAIN ? (u32)(rows * bh) : h;
      c.imageSubresource = {e->pub.aspect, lv, layer, 1};
      c.imageExtent = {w, h, sl};
      if (ar) ar[n] = VkAstcRegion{total, w, h, sl, lv, layer, {0, 0, 0}, 0, 0};
      decoded += texels * 4;
      total = align16(total + bytes);
      most = std::max(most, raw);
    }
  }
  u8 *tmp = nullptr;
  if (mode != PLAIN && mode != ASTC_GPU && !(tmp = (u8 *)malloc(align16(most))))
    rt_fatal("vk: out of memory for a texture upload");
  const int readable = up_storage_there(e);
  if (!readable)
    log_limited(&g_unreadable, "texture %#llx: its %llu bytes of storage are not readable; uploaded as zeros",
                (unsigned long long)e->pub.addr, (unsigned long long)tex_storage_size(e));

  // Large uploads go in batches of their own.
  vk_upload_flush_over(0x4000000);
  // Check mode compares the GPU's decode of textures up to 16 MiB with the CPU's.
  UpAstcCheck check{};
  if (gpu && vk_astc_mode() == VK_ASTC_CHECK && (u64)d.width * d.height * layers * 4 <= (16ull << 20))
    up_astc_check_begin(&check, decoded, total);
  VkBuffer staging;
  void *map = nullptr;
  VkCommandBuffer cb = vk_upload_begin_staging(total, &staging, &map);
  u8 *stg = (u8 *)map;
  for (u32 i = 0; i < n; i++) {
    const Region &r = reg[i];
    u8 *out = stg + r.offset;
    if (mode == PLAIN || mode == ASTC_GPU) {
      if (deswizzle(e, r, readable, out) < 0) {
        no_layout(e, r);
        if (astc_blocks) astc_void_fill(out, r.raw);
        else memset(out, 0, r.raw);
      }
      if (mode == PLAIN && sheet_candidate(e, r)) up_glyphs_apply(e, out, r.row_bytes);
      continue;
    }
    if (deswizzle(e, r, readable, tmp) < 0) {
      no_layout(e, r);
      if (mode == ASTC_CPU) astc_void_fill(tmp, r.raw);
      else memset(tmp, 0, r.raw);
    }
    if (mode == RGB) {
      expand_rgb(d.format, tmp, out, (u64)r.w * r.h * r.sl);
      if (sheet_candidate(e, r)) up_glyphs_apply(e, out, (u64)r.w * 4);
      continue;
    }
    const u64 a0 = perf_begin();
    const u64 slice_raw = r.raw / r.sl, slice_out = (u64)r.w * r.h * 4;
    for (u32 z = 0; z < r.sl; z++)
      astc_decode_ldr_mt(tmp + z * slice_raw, (int)r.w, (int)r.h, f.astc_bw, f.astc_bh, f.astc_srgb,
                         out + z * slice_out);
    perf_end(PERF_ASTC, a0);
    if (sheet_candidate(e, r)) up_glyphs_apply(e, out, (u64)r.w * 4);
  }
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  int recorded = 1;
  if (mode == ASTC_GPU) {
    if (check.on) memcpy(check.raw, stg, total);
    const u64 a0 = perf_begin();
    recorded = vk_astc_record(cb, staging, total, ar, n, f.astc_bw, f.astc_bh, f.astc_srgb, e->pub.image,
                              e->pub.aspect, f.astc_bc7, check.readback);
    perf_end(PERF_ASTC, a0);
    if (!recorded) not_on_gpu(e);
  } else {
    rc_vkCmdCopyBufferToImage(cb, staging, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, n, cp);
  }
  g_last_regions.store(n, std::memory_order_relaxed);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  vk_upload_end();
  if (check.on) up_astc_check_end(e, &check, ar, n, recorded);
  free(tmp);
  free(ar);
  free(cp);
  free(reg);
  finish(e, p0, t0);
}

u32 tex_upload_test_regions(void) { return g_last_regions.load(std::memory_order_relaxed); }
