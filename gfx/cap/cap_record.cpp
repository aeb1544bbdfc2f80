// The capture recorder: a copy of the Vulkan back end's table that keeps the back-end state a
// capture starts from (pools, virtual mappings, texture and sampler slots) and, while a capture is
// written, adds one record per call in the order the calls are made. Every wrapped call takes one
// lock, so the records reach the file in one total order.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/cap/cap.h"
#include "gfx/cap/cap_record_int.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "platform/plat_file.h"

namespace cap_rec {

PlatMutex lock;
const GfxBackend *in;
CapVkCalls vk;
CapOut *out;
char want_dir[400];
int want_frames;
std::atomic<u64> want_at{~0ull};
pool_t **pools;
size_t npools;
MapV *mapv;
size_t nmapv;
TexSlot *tex;
size_t ntex;
SampSlot *samp;
size_t nsamp;
u64 presents;
u64 frames_left;

void grow(void **p, size_t *cap, size_t need, size_t size) {
  if (need <= *cap) return;
  size_t n = *cap ? *cap : 256;
  while (n < need) n *= 2;
  void *q = realloc(*p, n * size);
  if (!q) rt_fatal("cap: out of memory for the back end state");
  memset(static_cast<u8 *>(q) + *cap * size, 0, (n - *cap) * size);
  *p = q;
  *cap = n;
}

}  // namespace cap_rec

using namespace cap_rec;

namespace {

using ull = unsigned long long;

// A pending request of the control pipe, handed over whole: two callers cannot mix their folders.
struct Request {
  char dir[400];
  int frames;
};
std::atomic<Request *> request;
std::atomic<int> recording;  // out is open
std::atomic<int> is_wrapped;
GfxBackend wrapped;
size_t cap_pools GUARDED_BY(lock), cap_mapv GUARDED_BY(lock);
// Scratch of the submit records: texture pointer offsets and their records.
u32 *offs GUARDED_BY(lock);
size_t noffs GUARDED_BY(lock);
u64 *lens GUARDED_BY(lock);  // per recording of a submit: its length and its first offset's index
size_t nlens GUARDED_BY(lock);

constexpr u32 kMaxId = 0xFFFFF;

void head(u32 type, u64 size) REQUIRES(lock) {
  const CapHdr h = {type, 0, size};
  cap_out_raw(out, &h, sizeof h);
}

// The texture pointers of one op: offsets from the start of the op record.
int tex_fields(u32 op, u32 *at) {
  switch (op) {
    case OP_SET_RT:
      for (int i = 0; i < 8; i++) at[i] = 16 + 8 * i;
      at[8] = 216;
      return 9;
    case OP_COPY_B2T:
    case OP_COPY_T2B:
      at[0] = 16;
      return 1;
    case OP_COPY_T2T:
      at[0] = 8;
      at[1] = 16;
      return 2;
    case OP_CLEAR_TEX:
      at[0] = 8;
      return 1;
    default:
      return 0;
  }
}

// Walks one recording to its end op: its length, with the offsets of its non-null texture pointers
// appended to offs from index c on (c becomes the index after them).
u64 walk(u64 handle, size_t *count) REQUIRES(lock) {
  const u8 *base = reinterpret_cast<const u8 *>(handle);
  u64 at = 0;
  size_t c = *count;
  for (;;) {
    const op_hdr *h = reinterpret_cast<const op_hdr *>(base + at);
    if (h->size < sizeof(op_hdr) || h->size % 8)
      rt_fatal("cap: recording %#llx holds an op of %u bytes at +%llu", (ull)handle, h->size, (ull)at);
    if (h->op == OP_END) {
      *count = c;
      return at + h->size;
    }
    u32 f[9];
    const int nf = tex_fields(h->op, f);
    for (int i = 0; i < nf; i++) {
      if (f[i] + 8 > h->size) continue;
      u64 p;
      memcpy(&p, base + at + f[i], sizeof p);
      if (!p) continue;
      grow(&offs, &noffs, c + 1);
      offs[c++] = (u32)(at + f[i]);
    }
    at += h->size;
  }
}

// A submit's record: the memory changed since the last one, then each recording's stream with its
// texture pointers' offsets and the records they point to.
void record_submit(const u64 *handles, int n) REQUIRES(lock) {
  cap_mem_delta(out);
  // One walk per recording: its length and where its offsets start in offs.
  grow(&lens, &nlens, 2 * (size_t)n + 1);
  u64 size = 8;
  size_t c = 0;
  for (int i = 0; i < n; i++) {
    lens[2 * i + 1] = c;
    lens[2 * i] = walk(handles[i], &c);
    size += 16 + lens[2 * i] + 132 * (u64)(c - lens[2 * i + 1]);
  }
  head(CAP_SUBMIT, size);
  const i64 count = n;
  cap_out_raw(out, &count, sizeof count);
  for (int i = 0; i < n; i++) {
    const u64 L = lens[2 * i], first = lens[2 * i + 1], last = i + 1 < n ? lens[2 * i + 3] : c;
    const u64 lc[2] = {L, last - first};
    cap_out_raw(out, lc, sizeof lc);
    const u8 *base = reinterpret_cast<const u8 *>(handles[i]);
    cap_out_raw(out, base, L);
    cap_out_raw(out, offs + first, 4 * (last - first));
    for (u64 k = first; k < last; k++) {
      u64 p;
      memcpy(&p, base + offs[k], sizeof p);
      cap_out_raw(out, reinterpret_cast<const void *>(p), sizeof(tex_t));
    }
  }
}

int rec_pool_init(pool_t *p) {
  const int r = in->pool_init(p);
  plat_mutex_lock(&lock);
  if (r) {
    grow(&pools, &cap_pools, npools + 1);
    pools[npools++] = p;
  }
  if (out) {
    const u64 mem[2] = {(u64)(uintptr_t)p, sizeof(pool_t)};
    cap_out(out, CAP_MEM, mem, sizeof mem, p, sizeof(pool_t));
    const u64 a = (u64)(uintptr_t)p;
    cap_out(out, CAP_POOL_INIT, &a, sizeof a, nullptr, 0);
  }
  plat_mutex_unlock(&lock);
  return r;
}

void rec_pool_fini(pool_t *p) {
  plat_mutex_lock(&lock);
  size_t k = 0;
  for (size_t i = 0; i < npools; i++)
    if (pools[i] != p) pools[k++] = pools[i];
  npools = k;
  k = 0;
  for (size_t i = 0; i < nmapv; i++) {
    if (mapv[i].pool == p)
      free(mapv[i].req);
    else
      mapv[k++] = mapv[i];
  }
  nmapv = k;
  if (out) {
    const u64 a = (u64)(uintptr_t)p;
    cap_out(out, CAP_POOL_FINI, &a, sizeof a, nullptr, 0);
  }
  plat_mutex_unlock(&lock);
  in->pool_fini(p);
}

int rec_pool_map_virtual(pool_t *v, int n, const qgx_mapping_t *req) {
  plat_mutex_lock(&lock);
  const size_t bytes = n > 0 ? (size_t)n * sizeof(qgx_mapping_t) : 0;
  qgx_mapping_t *copy = static_cast<qgx_mapping_t *>(malloc(bytes ? bytes : 1));
  if (!copy) rt_fatal("cap: out of memory for MapVirtual requests");
  if (bytes) memcpy(copy, req, bytes);
  grow(&mapv, &cap_mapv, nmapv + 1);
  mapv[nmapv++] = {v, n > 0 ? n : 0, copy};
  if (out) {
    const u64 h[2] = {(u64)(uintptr_t)v, (u64)(i64)n};
    cap_out(out, CAP_MAPV, h, sizeof h, req, bytes);
  }
  plat_mutex_unlock(&lock);
  return in->pool_map_virtual(v, n, req);
}

void rec_texture_register(int id, tex_t *t, const view_t *v) {
  plat_mutex_lock(&lock);
  if (id >= 0 && (u32)id <= kMaxId && t) {
    grow(&tex, &ntex, (size_t)id + 1);
    TexSlot &s = tex[id];
    s = {1, v != nullptr, *t, {}};
    if (v) s.v = *v;
    if (out) {
      const CapTexReg r = {id, s.has_view, s.t, s.v};
      cap_out(out, CAP_TEXREG, &r, sizeof r, nullptr, 0);
    }
  }
  plat_mutex_unlock(&lock);
  in->texture_register(id, t, v);
}

void rec_sampler_register(int id, const samp_par *s) {
  plat_mutex_lock(&lock);
  if (id >= 0 && (u32)id <= kMaxId && s) {
    grow(&samp, &nsamp, (size_t)id + 1);
    samp[id].used = 1;
    samp[id].p = *s;
    if (out) {
      const u32 i = (u32)id;
      cap_out(out, CAP_SAMPREG, &i, sizeof i, s, sizeof *s);
    }
  }
  plat_mutex_unlock(&lock);
  in->sampler_register(id, s);
}

void rec_texture_release(tex_t *t) {
  plat_mutex_lock(&lock);
  if (out && t) cap_out(out, CAP_TEXREL, t, sizeof *t, nullptr, 0);
  plat_mutex_unlock(&lock);
  in->texture_release(t);
}

void rec_program_release(prog_t *p) {
  plat_mutex_lock(&lock);
  if (out) {
    const u64 a = (u64)(uintptr_t)p;
    cap_out(out, CAP_PROGREL, &a, sizeof a, nullptr, 0);
  }
  plat_mutex_unlock(&lock);
  in->program_release(p);
}

u64 rec_submit(const u64 *handles, int n) {
  plat_mutex_lock(&lock);
  if (out) record_submit(handles, n);
  const u64 f = in->submit(handles, n);
  plat_mutex_unlock(&lock);
  return f;
}

void rec_held_fill(void *slot, const u64 *handles, int n) {
  plat_mutex_lock(&lock);
  if (out) record_submit(handles, n);
  in->held_fill(slot, handles, n);
  plat_mutex_unlock(&lock);
}

void rec_finish(void) {
  plat_mutex_lock(&lock);
  if (out) cap_out(out, CAP_FINISH, nullptr, 0, nullptr, 0);
  plat_mutex_unlock(&lock);
  in->finish();
}

void rec_write_texels(tex_t *t, const view_t *v, const QGXcopyRegion *r, const void *src, i64 row, i64 img) {
  plat_mutex_lock(&lock);
  if (out && t && r) {
    CapWtex w = {};
    w.t = *t;
    w.has_view = v != nullptr;
    if (v) w.v = *v;
    w.r = *r;
    w.row = (u64)row;
    w.img = (u64)img;
    w.bytes = src ? vk.texel_span(t, v, r, row, img) : 0;
    cap_out(out, CAP_WTEX, &w, sizeof w, src, w.bytes);
  }
  plat_mutex_unlock(&lock);
  in->write_texels(t, v, r, src, row, img);
}

void rec_guest_written(u64 addr, u64 size) {
  plat_mutex_lock(&lock);
  if (out) {
    const u64 h[2] = {addr, size};
    cap_out(out, CAP_GWRITTEN, h, sizeof h, nullptr, 0);
  }
  plat_mutex_unlock(&lock);
  in->guest_written(addr, size);
}

// Takes a pending request of the control pipe: the next present starts its capture.
void take_request(void) REQUIRES(lock) {
  Request *r = request.exchange(nullptr, std::memory_order_acq_rel);
  if (!r) return;
  snprintf(want_dir, sizeof want_dir, "%s", r->dir);
  want_frames = r->frames;
  want_at.store(presents + 1, std::memory_order_release);
  free(r);
}

void rec_present(tex_t *t, const int crop[4], u64 at_ns) {
  plat_mutex_lock(&lock);
  if (out) {
    cap_mem_delta(out);
    CapPresent p = {};
    if (t) p.t = *t;
    p.has_crop = crop != nullptr;
    if (crop) memcpy(p.crop, crop, sizeof p.crop);
    cap_out(out, CAP_PRESENT, &p, sizeof p, nullptr, 0);
    char path[480];
    snprintf(path, sizeof path, "%s/ref/f-f%llu.png", want_dir, (ull)(presents + 1));
    rt_shot_request(path);
  }
  in->present(t, crop, at_ns);
  presents++;
  bool end = false;
  if (out) {
    cap_out(out, CAP_FRAME, &presents, sizeof presents, nullptr, 0);
    if (--frames_left == 0) {
      const u64 bytes = cap_out_bytes(out);
      cap_out_close(out);
      out = nullptr;
      recording.store(0, std::memory_order_release);
      rt_log("cap: capture done at present %llu: %.0f MiB of records", (ull)presents, (double)bytes / 1048576.0);
      const char *keep = cfg_get("KZV_CAPTURE_EXIT");
      end = !(keep && strcmp(keep, "0") == 0);
    }
  }
  if (!out && !end) {
    take_request();
    if (presents + 1 >= want_at.load(std::memory_order_acquire)) {
      start();
      recording.store(1, std::memory_order_release);
    }
  }
  plat_mutex_unlock(&lock);
  if (end) {
    // The last frame's reference shot is taken once this present returns; the run ends after it,
    // the way a timed run ends (the exit list, the pipeline cache and the save flush included).
    rt_log("cap: run ends (KZV_CAPTURE_EXIT=0 keeps it going)");
    rt_end_after_present();
  }
}

// A positive whole number, else 0.
int frames_of(const char *v) {
  if (!v || !*v) return 0;
  char *end = nullptr;
  const long n = strtol(v, &end, 10);
  return *end || n <= 0 || n > 1 << 30 ? 0 : (int)n;
}

const CapVkCalls kVkCalls = {vk_texture_capture_state, vk_texture_texel_span, vk_mem_phys_dump, vk_sparse_dump};

}  // namespace

const GfxBackend *cap_record_wrap(const GfxBackend *be) {
  const char *on = cfg_get("KZV_CAPTURE");
  if (!on || strcmp(on, "0") == 0 || !be || be != gfx_vulkan_backend()) return be;
  if (!vk.capture_state) vk = kVkCalls;
  wrapped = *be;
  wrapped.name = "vulkan (captured)";
  wrapped.pool_init = rec_pool_init;
  wrapped.pool_fini = rec_pool_fini;
  wrapped.pool_map_virtual = rec_pool_map_virtual;
  wrapped.texture_register = rec_texture_register;
  wrapped.sampler_register = rec_sampler_register;
  wrapped.texture_release = rec_texture_release;
  wrapped.program_release = rec_program_release;
  wrapped.submit = rec_submit;
  wrapped.present = rec_present;
  wrapped.finish = rec_finish;
  wrapped.held_fill = be->held_fill ? rec_held_fill : nullptr;
  wrapped.write_texels = rec_write_texels;
  wrapped.guest_written = rec_guest_written;
  in = be;
  is_wrapped.store(1, std::memory_order_release);

  plat_mutex_lock(&lock);
  const char *dir = cfg_get("KZV_CAPTURE_DIR");
  snprintf(want_dir, sizeof want_dir, "%s", dir && *dir ? dir : "build/cap/capture");
  const int frames = frames_of(cfg_get("KZV_CAPTURE_FRAMES"));
  want_frames = frames ? frames : 2;
  const char *at = cfg_get("KZV_CAPTURE_AT");
  u64 start_at = ~0ull;
  if (at && *at) {
    char *end = nullptr;
    const ull v = strtoull(at, &end, 0);
    if (*end || *at == '-')
      rt_log("cap: KZV_CAPTURE_AT=%s is no present number; the capture waits for ctl capture", at);
    else
      start_at = v;
  }
  want_at.store(start_at, std::memory_order_release);
  plat_mutex_unlock(&lock);
  rt_log("cap: back end wrapped for a capture (KZV_CAPTURE); %s",
         start_at != ~0ull ? "starts at KZV_CAPTURE_AT" : "waits for ctl capture");
  return &wrapped;
}

int cap_request(const char *dir, int frames) {
  if (!is_wrapped.load(std::memory_order_acquire) || !dir || !*dir || request.load(std::memory_order_acquire)) return 0;
  // A folder that cannot be written is refused here, where the asker gets the answer, rather
  // than when the capture starts and its file cannot be created.
  char ref[480];
  snprintf(ref, sizeof ref, "%s/ref", dir);
  plat_file_mkdir_p(ref);
  if (strlen(dir) >= sizeof(Request::dir) || !plat_dir_writable(dir) || !plat_dir_writable(ref)) return -1;
  Request *r = static_cast<Request *>(malloc(sizeof(Request)));
  if (!r) return 0;
  snprintf(r->dir, sizeof r->dir, "%s", dir);
  r->frames = frames > 0 ? frames : 2;
  Request *none = nullptr;
  if (!request.compare_exchange_strong(none, r, std::memory_order_acq_rel)) {
    free(r);
    return 0;
  }
  return 1;
}

int cap_busy(void) {
  if (!is_wrapped.load(std::memory_order_acquire)) return 0;
  return recording.load(std::memory_order_acquire) || request.load(std::memory_order_acquire) ||
         want_at.load(std::memory_order_acquire) != ~0ull;
}

void cap_record_test_reset(const CapVkCalls *calls) {
  plat_mutex_lock(&lock);
  if (out) cap_out_close(out);
  out = nullptr;
  for (size_t i = 0; i < nmapv; i++) free(mapv[i].req);
  free(pools);
  free(mapv);
  free(tex);
  free(samp);
  pools = nullptr;
  mapv = nullptr;
  tex = nullptr;
  samp = nullptr;
  npools = nmapv = ntex = nsamp = cap_pools = cap_mapv = 0;
  presents = frames_left = 0;
  want_at.store(~0ull);
  recording.store(0);
  free(request.exchange(nullptr));
  in = nullptr;
  is_wrapped.store(0);
  vk = calls ? *calls : kVkCalls;
  plat_mutex_unlock(&lock);
}
