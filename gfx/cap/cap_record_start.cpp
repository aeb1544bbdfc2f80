// The start of a capture: a self-contained state the replay begins from. The guest memory, the
// live pools and their virtual mappings, the registered texture and sampler slots, then what
// exists only on the GPU: textures the GPU drew into, physical pool chunks and sparse tiles.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/cap/cap.h"
#include "gfx/cap/cap_record_int.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"

using namespace cap_rec;

namespace {

using ull = unsigned long long;

// The entry point runs with the lock held and appends records to the shared out in a fixed order:
// meta, guest memory, pools, mappings, texture and sampler slots, then the data read back from the
// GPU. It works from the tables the recorder keeps in cap_rec. Live texture slots are copied and
// sorted first, so that equal ones are read back once, while two callbacks turn the back end's own
// dumps into records. The frame counter is armed only after all of this is written.
constexpr u64 kChunkBytes = 0x1000000;  // texels read at once
constexpr u64 kWindowLo = 0x8000000000ull, kWindowHi = 0x9000000000ull;

struct Totals {
  u64 bytes;
  int textures;
};

u64 ceil_div(u64 a, u64 b) { return (a + b - 1) / b; }

// One texture's levels, in pieces of at most 16 MiB of texels: whole slices where a slice fits,
// else rows of one slice. The texel bytes read; 0 when the texture was not taken.
u64 write_texture(tex_t *t, u8 **buf, u64 *cap) REQUIRES(lock) {
  u32 bw = 0, bh = 0;
  const int bpb = qgx_fmt_bpb(t->d.format, &bw, &bh);
  if (bpb <= 0 || !bw || !bh) return 0;
  const int st = vk.capture_state(t, 64);
  const bool window = t->mem >= kWindowLo && t->mem < kWindowHi;
  // Sparse textures are left out here, as their tiles go through sparse_dump. The rest must be
  // recent and either GPU-written or stored inside the window: storage at 0x8000001000 qualifies
  // without the GPU flag.
  if (!(st & VK_TEXCAP_RECENT) || (st & VK_TEXCAP_SPARSE) || !((st & VK_TEXCAP_GPU) || window)) return 0;
  const u32 levels = t->d.levels ? t->d.levels : 1;
  u64 total = 0;
  // A level count of 0 was taken as 1; the bound of 32 keeps the shift counts at 31 or less.
  for (u32 k = 0; k < levels && k < 32; k++) {
    const u64 w = std::max<u64>(1, t->d.width >> k), h = std::max<u64>(1, t->d.height >> k);
    // Only a 3D texture loses depth per level: at level 2 a depth of 6 becomes 1 there, but stays
    // 6 for other targets.
    const u64 d = t->d.target == QGX_TEXTURE_TARGET_3D ? std::max<u64>(1, t->d.depth >> k) : std::max<u64>(1, t->d.depth);
    // Rows are rows of blocks: a width of 10 with 4-wide blocks of 16 bytes gives 3 blocks, 48
    // bytes.
    const u64 row = ceil_div(w, bw) * (u64)bpb, brows = ceil_div(h, bh);
    u64 slices = 1, rows = h;
    // 1024x1024 at 4 bytes is 4 MiB a slice, so four slices go in one piece. 8192x8192 at 4 bytes
    // has 32 KiB rows and is cut into pieces of 512 rows. Multiplying by bh keeps the cuts on
    // block boundaries, and the minimum of 1 keeps the loop moving when one row exceeds the limit.
    if (brows * row < kChunkBytes)
      slices = kChunkBytes / (brows * row);
    else
      rows = std::max<u64>(1, kChunkBytes / row) * bh;
    view_t v = {};
    v.flags = QGX_VIEW_LEVELS;
    v.base_level = (u8)k;
    v.nlevels = 1;
    for (u64 z = 0; z < d; z += slices) {
      const u64 n = std::min(slices, d - z);
      for (u64 y = 0; y < h; y += rows) {
        const u64 ch = std::min(rows, h - y);
        const QGXcopyRegion r = {0, (i32)y, (i32)z, (i32)w, (i32)ch, (i32)n};
        const u64 img = row * ceil_div(ch, bh);
        const u64 bytes = vk.texel_span(t, &v, &r, (i64)row, (i64)img);
        if (!bytes) continue;
        // The buffer belongs to the caller and only grows, so it serves all textures of one start.
        if (bytes > *cap) {
          u8 *b = static_cast<u8 *>(realloc(*buf, bytes));
          if (!b) rt_fatal("cap: out of memory for texels");
          *buf = b;
          *cap = bytes;
        }
        in->read_texels(t, &v, &r, *buf, (i64)row, (i64)img);
        CapWtex rec = {};
        // The record carries the full texture and view, so the replay can call write_texels from
        // it alone.
        rec.t = *t;
        rec.has_view = 1;
        rec.v = v;
        rec.r = r;
        rec.row = row;
        rec.img = img;
        rec.bytes = bytes;
        cap_out(out, CAP_WTEX, &rec, sizeof rec, *buf, bytes);
        total += bytes;
      }
    }
  }
  if (total >= 64ull << 20)
    rt_log("cap: GPU-written texture %p %ux%ux%u fmt %#x levels %u target %d: %.0f MiB", (void *)(uintptr_t)t->mem,
           t->d.width, t->d.height, t->d.depth, t->d.format, t->d.levels, t->d.target, (double)total / 1048576.0);
  return total;
}

// Textures whose content may exist only on the GPU, each storage and description once.
Totals write_gpu_textures(void) REQUIRES(lock) {
  size_t n = 0;
  for (size_t i = 0; i < ntex; i++) n += tex[i].used && tex[i].t.mem;
  // Room for at least one entry, since malloc(0) may return null and would pass for a failure.
  tex_t *list = static_cast<tex_t *>(malloc((n ? n : 1) * sizeof(tex_t)));
  if (!list) rt_fatal("cap: out of memory");
  n = 0;
  for (size_t i = 0; i < ntex; i++)
    if (tex[i].used && tex[i].t.mem) list[n++] = tex[i].t;
  std::sort(list, list + n, [](const tex_t &a, const tex_t &b) {
    if (a.mem != b.mem) return a.mem < b.mem;
    return memcmp(&a.d, &b.d, sizeof a.d) < 0;
  });
  Totals tot = {0, 0};
  u8 *buf = nullptr;
  u64 cap = 0;
  for (size_t i = 0; i < n; i++) {
    // Sorting put equal entries side by side, so one look back is enough. The same storage under
    // another description is still written.
    if (i && list[i].mem == list[i - 1].mem && memcmp(&list[i].d, &list[i - 1].d, sizeof list[i].d) == 0) continue;
    const u64 b = write_texture(&list[i], &buf, &cap);
    if (b) {
      tot.bytes += b;
      tot.textures++;
    }
  }
  free(buf);
  free(list);
  return tot;
}

void emit_gpumem(u64 addr, const void *data, u64 len, void *ctx) {
  CapOut *o = static_cast<CapOut *>(ctx);
  const u64 h[2] = {addr, len};
  cap_out(o, CAP_GPUMEM, h, sizeof h, data, len);
}

void emit_sparse(const void *key, u32 klen, const void *bytes, u64 n, void *ctx) {
  CapOut *o = static_cast<CapOut *>(ctx);
  // The key and the bytes are two variable parts, so the record is assembled raw and its size must
  // be summed here: a 24-byte key with 65536 bytes gives 65576.
  const CapHdr hdr = {CAP_SPARSE, 0, 16 + (u64)klen + n};
  const u64 h[2] = {klen, n};
  cap_out_raw(o, &hdr, sizeof hdr);
  cap_out_raw(o, h, sizeof h);
  cap_out_raw(o, key, klen);
  cap_out_raw(o, bytes, n);
}

}  // namespace

void cap_rec::start(void) {
  char path[480];
  snprintf(path, sizeof path, "%s/ref", want_dir);
  plat_file_mkdir_p(path);
  const u64 t0 = plat_now_ns();
  // Pending GPU work can still write guest memory, so it must end before the snapshot.
  in->finish();
  snprintf(path, sizeof path, "%s/capture.zst", want_dir);
  out = cap_out_open(path);

  const RtGuestLayout *l = mem_layout();
  CapMeta m = {};
  m.magic = CAP_MAGIC;
  m.version = CAP_VERSION;
  m.depth_minus_w = (u32)qgx_depth_minus_w();
  // With 99 presents made, the first captured one is 100; the replay numbers its pictures from
  // this value.
  m.first_frame = presents + 1;
  m.frames = (u64)want_frames;
  if (l) {
    m.heap_base = l->heap.base;
    m.alias_base = l->alias.base;
    m.stack_base = l->stack.base;
  }
  cap_out(out, CAP_META, &m, sizeof m, nullptr, 0);
  if (!cap_mem_snapshot(out)) rt_fatal("cap: this platform cannot list populated guest pages (Linux only)");
  const u64 snap = cap_out_bytes(out);

  // Pools go before mappings because the replay applies records in order and a mapping names its
  // pool. The pool's address is enough, as its contents are in the memory snapshot.
  for (size_t i = 0; i < npools; i++) {
    const u64 a = (u64)(uintptr_t)pools[i];
    cap_out(out, CAP_POOL_INIT, &a, sizeof a, nullptr, 0);
  }
  for (size_t i = 0; i < nmapv; i++) {
    const u64 h[2] = {(u64)(uintptr_t)mapv[i].pool, (u64)(i64)mapv[i].n};
    cap_out(out, CAP_MAPV, h, sizeof h, mapv[i].req, (u64)mapv[i].n * sizeof(qgx_mapping_t));
  }
  for (size_t i = 0; i < ntex; i++) {
    if (!tex[i].used) continue;
    // The slot index is the id the replay registers under, so skipped slots leave gaps and do not
    // shift the others.
    const CapTexReg r = {(i32)i, tex[i].has_view, tex[i].t, tex[i].v};
    cap_out(out, CAP_TEXREG, &r, sizeof r, nullptr, 0);
  }
  for (size_t i = 0; i < nsamp; i++) {
    if (!samp[i].used) continue;
    const u32 id = (u32)i;
    cap_out(out, CAP_SAMPREG, &id, sizeof id, &samp[i].p, sizeof samp[i].p);
  }
  // These come after the pools, since the replay can load a physical chunk only where a pool
  // exists.
  const Totals tx = write_gpu_textures();
  const u64 phys = vk.phys_dump(emit_gpumem, out);
  const u64 sparse = vk.sparse_dump(emit_sparse, out);

  frames_left = (u64)want_frames;
  want_at.store(~0ull, std::memory_order_release);
  constexpr double MiB = 1048576.0;
  rt_log("cap: capture of %llu frames from present %llu into %s: snapshot %.0f MiB, %d pools, %d MapVirtual calls, "
         "%d GPU-written textures %.0f MiB, physical pool chunks %.0f MiB, sparse tiles %.0f MiB, %.1f s",
         (ull)want_frames, (ull)(presents + 1), path, (double)snap / MiB, (int)npools, (int)nmapv, tx.textures,
         (double)tx.bytes / MiB, (double)phys / MiB, (double)sparse / MiB, (double)(plat_now_ns() - t0) / 1e9);
}
