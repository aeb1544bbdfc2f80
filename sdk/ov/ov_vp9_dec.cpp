// VP9 movie decoders: one libvpx decoder and one "vp9 decode" thread per game decoder, pictures
// kept on the host as NV12 and handed out through 16 output slots.
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/seqwatch.h"
#include "core/hack/hack.h"
#include "core/kernel/kern.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "platform/plat_clock.h"
#include "sdk/ov/ov_movie.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_int.h"
#include "sdk/ov/ov_vp9_state.h"

PlatMutex vp9_lock;

namespace vp9 {

Dec *decs;
Wait *waits;
u64 free_events[64];
int nfree_events;
u32 next_id = 1;
int tcount[T_KINDS];

namespace {

u64 dec_ns, dec_n, dec_max;  // decode statistics of the last (up to) 256 packets, all decoders
int dec_errors;              // decode errors logged so far (the first 8 of the process)
std::atomic<u64> picture_allocs;  // picture buffers allocated, for the tests

const char *const kKind[T_KINDS] = {"submit", "frame",   "acquire", "release", "props",
                                     "read",   "request", "signal",  "busy"};

void *must(void *p) {
  if (!p) rt_fatal("codec: out of memory");
  return p;
}

// Doubles an array of n used entries and cap room (from 8) when it is full.
template <typename T>
void grow(T *&a, int n, int &cap) {
  if (n < cap) return;
  cap = cap ? cap * 2 : 8;
  a = static_cast<T *>(must(realloc(a, sizeof(T) * (size_t)cap)));
}

int vpx_open(Dec *d) {
  vpx_codec_dec_cfg_t cfg = {};
  cfg.threads = 4;
  if (vpx_codec_dec_init(&d->vpx, vpx_codec_vp9_dx(), &cfg, 0) != VPX_CODEC_OK) return 0;
  vpx_codec_control(&d->vpx, VP9D_SET_ROW_MT, 1);
  return 1;
}

void log_error(const Dec *d, const char *what, const char *detail) REQUIRES(vp9_lock) {
  if (dec_errors >= 8) return;
  ++dec_errors;
  rt_log("codec: VP9 decoder %u: %s (%s)", d->id, what, detail ? detail : "");
}

// One row of chroma: n U,V pairs interleaved (U first), sixteen pairs at a time where the CPU
// has the instructions.
void interleave(u8 *o, const u8 *u, const u8 *v, u32 n) {
  u32 i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * i), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * i + 16), _mm_unpackhi_epi8(a, b));
  }
#endif
  for (; i < n; ++i) {
    o[2 * i] = u[i];
    o[2 * i + 1] = v[i];
  }
}

// A buffer of at least n bytes: the smallest spare that holds them (kept in use), else a new one.
Spare take_buffer(Spare *own, int *nown, size_t n) {
  int best = -1;
  for (int i = 0; i < *nown; ++i)
    if (own[i].cap >= n && (best < 0 || own[i].cap < own[best].cap)) best = i;
  if (best >= 0) {
    const Spare s = own[best];
    own[best] = own[--*nown];
    return s;
  }
  picture_allocs.fetch_add(1, std::memory_order_relaxed);
  return Spare{static_cast<u8 *>(must(malloc(n))), n};
}

// The picture as NV12 (U first) in a buffer from own, or NULL with an error line when it is not
// 8-bit 4:2:0: any other layout would be read as one and come out as garbage.
Spare to_nv12(const vpx_image_t *img, Spare *own, int *nown, const char **why) {
  if (img->fmt != VPX_IMG_FMT_I420 || img->bit_depth != 8) {
    *why = "picture not in 8-bit 4:2:0";
    return Spare{nullptr, 0};
  }
  const u32 w = img->d_w, h = img->d_h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const Spare b = take_buffer(own, nown, (size_t)w * h + (size_t)ch * cw * 2 + 1);
  u8 *out = b.p;
  for (u32 r = 0; r < h; ++r) memcpy(out + (size_t)r * w, img->planes[0] + (size_t)r * img->stride[0], w);
  u8 *c = out + (size_t)w * h;
  for (u32 r = 0; r < ch; ++r)
    interleave(c + (size_t)r * cw * 2, img->planes[1] + (size_t)r * img->stride[1],
               img->planes[2] + (size_t)r * img->stride[2], cw);
  return b;
}

// Keeps a released frame's buffer for the decoder thread, or frees it when enough are kept.
void recycle(Dec *d, u8 *p, size_t cap) REQUIRES(vp9_lock) {
  if (d->nspare < kSpares) d->spare[d->nspare++] = Spare{p, cap};
  else free(p);
}

struct Pic {
  Spare buf;
  u16 w, h;
};

void push_frame(Dec *d, Spare buf, u16 w, u16 h, i64 pts, int eos) REQUIRES(vp9_lock) {
  if (eos) {
    // The end of stream repeats the newest picture (or none).
    const Frame *newest = nullptr;
    for (int i = 0; i < d->nframes; ++i)
      if (!newest || d->frames[i].ord > newest->ord) newest = &d->frames[i];
    w = newest ? newest->w : 0;
    h = newest ? newest->h : 0;
    const size_t n = nv12_size(w, h);
    buf = Spare{static_cast<u8 *>(must(malloc(n + 1))), n + 1};
    if (n) memcpy(buf.p, newest->nv12, n);
  }
  grow(d->frames, d->nframes, d->cframes);
  Frame &f = d->frames[d->nframes++];
  f = Frame{++d->decoded, w, h, pts, (u8)eos, buf.p, buf.cap};
  int n;
  if (throttled(T_FRAME, &n))
    rt_log("codec: frame %d: decoder %u frame %llu %ux%u eos %d", n, d->id,
           (unsigned long long)f.ord, w, h, eos);
}

// A frame far larger than the decoder was made for would have the codec allocate its reference
// frames at that size: a damaged header asking for 16000x12000 costs gigabytes. Such a packet is
// refused like a broken one, whichever kind of frame in it names the size. Sizes up to 4096 in
// each direction are always taken, so a movie a little larger than the size the game gave still
// plays.
const char *too_large(const Dec *d, const Packet &p, char *detail, size_t n) {
  u32 w, h;
  vp9_declared_size(p.data, p.size, &w, &h);
  const unsigned max_w = d->init_w > 4096 ? d->init_w : 4096, max_h = d->init_h > 4096 ? d->init_h : 4096;
  if (w <= max_w && h <= max_h) return nullptr;
  snprintf(detail, n, "%ux%u, the decoder takes up to %ux%u", w, h, max_w, max_h);
  return "frame too large";
}

// Room after each packet's copy for an index of one frame with four-byte sizes.
constexpr size_t kIndexRoom = 6;

// The size to give the codec. Without an index of its own a packet is made a superframe of one
// frame: the codec would otherwise decode whatever follows the end of the first frame as further
// frames, whose sizes too_large never read.
size_t seal(const Packet &p) {
  size_t sizes[8];
  if (p.size > 0xffffffffull - kIndexRoom || vp9_superframe_sizes(p.data, p.size, sizes)) return p.size;
  const u8 marker = 0xc0 | 3 << 3;  // one frame, four-byte sizes
  u8 *x = p.data + p.size;
  x[0] = x[5] = marker;
  for (int i = 0; i < 4; ++i) x[1 + i] = (u8)(p.size >> (8 * i));
  return p.size + kIndexRoom;
}

void dec_main(void *arg) {
  Dec *d = static_cast<Dec *>(arg);
  Spare own[kSpares];  // buffers this thread fills next, taken from the decoder's spares
  int nown = 0;
  plat_mutex_lock(&vp9_lock);
  for (;;) {
    while (!d->nqueue && !d->stop) plat_cond_wait(&d->cv, &vp9_lock);
    if (d->stop) break;
    while (d->nspare && nown < kSpares) own[nown++] = d->spare[--d->nspare];
    const Packet p = d->queue[0];
    memmove(d->queue, d->queue + 1, sizeof(Packet) * (size_t)(d->nqueue - 1));
    --d->nqueue;
    d->busy = 1;
    const int live = d->live;
    plat_mutex_unlock(&vp9_lock);

    Pic pics[4];
    int npics = 0;
    const char *err = nullptr, *detail = nullptr, *refused = nullptr;
    char size_detail[96];
    u64 ns = 0;
    if (p.size > 0) {
      const u64 t0 = plat_now_ns();
      if (!live) {
        err = "no decoder after a failed flush";
      } else if ((err = too_large(d, p, size_detail, sizeof size_detail))) {
        detail = size_detail;
      } else if (vpx_codec_decode(&d->vpx, p.data, (unsigned)seal(p), nullptr, 0) != VPX_CODEC_OK) {
        err = vpx_codec_error(&d->vpx);
        detail = vpx_codec_error_detail(&d->vpx);
      }
      ns = plat_now_ns() - t0;
      if (live) {
        vpx_codec_iter_t it = nullptr;
        while (const vpx_image_t *img = vpx_codec_get_frame(&d->vpx, &it)) {
          if (npics == 4) continue;  // drain the rest
          const char *why = nullptr;
          const Spare b = to_nv12(img, own, &nown, &why);
          if (!b.p) {
            refused = why;
            continue;
          }
          pics[npics++] = Pic{b, (u16)img->d_w, (u16)img->d_h};
        }
      }
    }

    plat_mutex_lock(&vp9_lock);
    if (p.size > 0) {
      dec_ns += ns;
      dec_max = ns > dec_max ? ns : dec_max;
      if (++dec_n == 256) {
        rt_log("codec: decode %.2f ms a frame, worst %.2f ms (256 frames)", (double)dec_ns / 256e6,
               (double)dec_max / 1e6);
        dec_ns = dec_n = dec_max = 0;
      }
    }
    if (err) log_error(d, err, detail);
    if (refused) log_error(d, refused, "");
    for (int i = 0; i < npics; ++i) push_frame(d, pics[i].buf, pics[i].w, pics[i].h, p.pts, 0);
    if (p.eos) {
      push_frame(d, Spare{nullptr, 0}, 0, 0, p.pts, 1);
      seqwatch_movie_end();
    }
    free(p.data);
    d->busy = 0;
    if (out_frames(d) + (u64)d->nqueue <= 2) events().signal_host(d->ready_ev);
    wake();
    plat_cond_broadcast(&d->cv);
  }
  plat_mutex_unlock(&vp9_lock);
  for (int i = 0; i < nown; ++i) free(own[i].p);
}

}  // namespace

size_t nv12_size(u16 w, u16 h) { return (size_t)w * h + (size_t)((h + 1) / 2) * ((w + 1) & ~1); }

int throttled(int kind, int *n) {
  *n = ++tcount[kind];
  return *n <= 6 || *n % 256 == 0;
}

const char *kind_name(int kind) { return kKind[kind]; }

u64 out_frames(const Dec *d) { return d->decoded > d->acquired ? d->decoded - d->acquired : 0; }

Dec *find(u32 id) {
  for (Dec *d = decs; d; d = d->next)
    if (d->id == id) return d;
  return nullptr;
}

Dec *of_record(u64 record) {
  const u8 *r = reinterpret_cast<const u8 *>(record);
  u32 magic = 0, id = 0;
  if (r) {
    memcpy(&magic, r + 8, 4);
    memcpy(&id, r + 12, 4);
  }
  Dec *d = magic == kMagic ? find(id) : nullptr;
  if (!d) rt_fatal("codec: a Vp9DecoderType %p this runtime did not initialize", (const void *)r);
  return d;
}

void wake() {
  for (Wait **pw = &waits; *pw;) {
    Wait *w = *pw;
    const Dec *d = find(w->id);
    if (d && d->decoded < w->value) {
      pw = &w->next;
      continue;
    }
    events().signal_host(w->ev);
    int n;
    if (throttled(T_SIGNAL, &n))
      rt_log("codec: signal %d: decoder %u frame %llu", n, w->id, (unsigned long long)w->value);
    *pw = w->next;
    free(w);
  }
}

u64 take_event(Cpu *c) {
  u64 ev;
  plat_mutex_lock(&vp9_lock);
  ev = nfree_events ? free_events[--nfree_events] : 0;
  plat_mutex_unlock(&vp9_lock);
  if (!ev) ev = events().alloc();
  events().bind(c, ev);
  return ev;
}

void give_event(u64 ev) {
  plat_mutex_lock(&vp9_lock);
  if (nfree_events < 64) free_events[nfree_events++] = ev;
  plat_mutex_unlock(&vp9_lock);
}

void dec_create(Cpu *c, u64 record, u32 w, u32 h) {
  events_ready();
  Dec *d = static_cast<Dec *>(must(calloc(1, sizeof(Dec))));
  if (!vpx_open(d)) rt_fatal("codec: libvpx VP9 decoder init failed");
  d->live = 1;
  plat_cond_init(&d->cv);
  d->init_w = (u16)w;
  d->init_h = (u16)h;
  const u64 ev = take_event(c);
  plat_mutex_lock(&vp9_lock);
  d->id = next_id++;
  d->ready_ev = ev;
  d->next = decs;
  decs = d;
  plat_mutex_unlock(&vp9_lock);
  events().signal(c, ev);  // room to submit
  d->thread = plat_thread_new(dec_main, d, "vp9 decode");
  if (!d->thread) rt_fatal("codec: cannot start the decoder thread");
  u8 *r = reinterpret_cast<u8 *>(record);
  memcpy(r + 8, &kMagic, 4);
  memcpy(r + 12, &d->id, 4);
  rt_log("codec: VP9 decoder %u (%ux%u) on the host", d->id, w, h);
  if (w >= 1280) ov_cup_movie_begin(w);
}

void dec_finalize(Cpu *c, u64 record) {
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(record);
  unsigned width = d->init_w;
  for (int i = 0; i < d->nframes; ++i) width = d->frames[i].w > width ? d->frames[i].w : width;
  for (Dec **p = &decs; *p; p = &(*p)->next)
    if (*p == d) {
      *p = d->next;
      break;
    }
  d->stop = 1;
  plat_cond_broadcast(&d->cv);
  plat_mutex_unlock(&vp9_lock);
  int away = kern_core_away();
  plat_thread_join(d->thread);
  kern_core_back(&away);

  for (int i = 0; i < d->nqueue; ++i) free(d->queue[i].data);
  free(d->queue);
  if (d->live) vpx_codec_destroy(&d->vpx);
  for (int i = 0; i < d->nframes; ++i) free(d->frames[i].nv12);
  free(d->frames);
  for (int i = 0; i < d->nspare; ++i) free(d->spare[i].p);
  events().clear(c, d->ready_ev);
  give_event(d->ready_ev);
  memset(reinterpret_cast<u8 *>(record) + 8, 0, 8);
  rt_log("codec: VP9 decoder %u finalized", d->id);
  skip_movie_closed();
  plat_mutex_lock(&vp9_lock);
  wake();  // a wait on a finalised decoder counts as reached
  plat_mutex_unlock(&vp9_lock);
  free(d);
  if (width >= 1280) ov_cup_movie_end(width);
}

void dec_flush(u64 record) {
  int away = kern_core_away();
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(record);
  for (int i = 0; i < d->nqueue; ++i) free(d->queue[i].data);
  d->nqueue = 0;
  while (d->busy) plat_cond_wait(&d->cv, &vp9_lock);
  if (d->live) vpx_codec_destroy(&d->vpx);
  d->live = vpx_open(d);
  plat_mutex_unlock(&vp9_lock);
  kern_core_back(&away);
}

// Submits one packet; the console result.
u64 dec_submit(Cpu *c, u64 *out, u64 record, const void *data, u64 size, i64 pts, int eos) {
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(record);
  int n;
  if (throttled(T_SUBMIT, &n))
    rt_log("codec: submit %d: decoder %u %llu bytes pts %lld eos %d (decoded %llu, acquired %llu)", n,
           d->id, (unsigned long long)size, (long long)pts, eos, (unsigned long long)d->decoded,
           (unsigned long long)d->acquired);
  const u64 ev = d->ready_ev;
  if (out_frames(d) + (u64)d->nqueue + (u64)d->busy >= 3) {
    if (throttled(T_BUSY, &n)) rt_log("codec: busy %d: decoder %u", n, d->id);
    events().clear(c, ev);
    plat_mutex_unlock(&vp9_lock);
    return kBusy;
  }
  if (size > 0 || eos) {
    u8 *copy = static_cast<u8 *>(must(malloc(size + kIndexRoom)));
    if (size) memcpy(copy, data, size);
    grow(d->queue, d->nqueue, d->cqueue);
    d->queue[d->nqueue++] = Packet{copy, size, pts, eos};
    plat_cond_broadcast(&d->cv);
  }
  const int full = out_frames(d) + (u64)d->nqueue + (u64)d->busy > 2;
  if (full) events().clear(c, ev);
  plat_mutex_unlock(&vp9_lock);
  if (out) *out = size;
  return 0;
}

void dec_acquire(Cpu *c, u64 record, i32 *slot, u64 *sync) {
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(record);
  int s = -1;
  for (int k = 0; k < 16; ++k) {
    const int i = (int)((d->next_slot + (u64)k) % 16);
    if (d->slot_pool[i] && !d->slot_out[i]) {
      s = i;
      break;
    }
  }
  if (s < 0) rt_fatal("codec: VP9 decoder %u: Acquire with every registered slot out", d->id);
  d->next_slot = (u64)s + 1;
  d->slot_out[s] = 1;
  d->slot_ord[s] = ++d->acquired;
  if (slot) *slot = s;
  if (sync) {
    sync[0] = d->id;
    sync[1] = d->acquired;
  }
  int n;
  if (throttled(T_ACQUIRE, &n))
    rt_log("codec: acquire %d: decoder %u slot %d frame %llu (decoded %llu)", n, d->id, s,
           (unsigned long long)d->acquired, (unsigned long long)d->decoded);
  const int room = out_frames(d) + (u64)d->nqueue + (u64)d->busy <= 2;
  const u64 ev = d->ready_ev;
  plat_mutex_unlock(&vp9_lock);
  if (room) events().signal(c, ev);
}

void dec_release(u64 record, u32 slot) {
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(record);
  int n;
  if (throttled(T_RELEASE, &n)) rt_log("codec: release %d: decoder %u slot %u", n, d->id, slot);
  if (slot < 16 && d->slot_out[slot]) {
    const u64 upto = d->slot_ord[slot];
    d->slot_out[slot] = 0;
    // Older frames go with this one, but never one that another acquired slot still shows
    // (slots may be released out of order) nor the newest decoded one.
    int kept = 0;
    for (int i = 0; i < d->nframes; ++i) {
      Frame &f = d->frames[i];
      bool shown = false;
      for (int k = 0; k < 16; ++k) shown |= d->slot_out[k] && d->slot_ord[k] == f.ord;
      if (f.ord <= upto && f.ord != d->decoded && !shown) {
        recycle(d, f.nv12, f.cap);
        continue;
      }
      d->frames[kept++] = f;
    }
    d->nframes = kept;
  }
  plat_mutex_unlock(&vp9_lock);
}

const Frame *slot_frame(const Dec *d, u32 slot) {
  if (slot >= 16) return nullptr;
  for (int i = 0; i < d->nframes; ++i)
    if (d->frames[i].ord == d->slot_ord[slot]) return &d->frames[i];
  return nullptr;
}

}  // namespace vp9

int vp9_pool_frame(u64 pool, Vp9Pic *pic) {
  for (vp9::Dec *d = vp9::decs; d; d = d->next)
    for (u32 s = 0; s < 16; ++s) {
      if (d->slot_pool[s] != pool) continue;
      const vp9::Frame *f = vp9::slot_frame(d, s);
      if (!f) return 1;
      *pic = Vp9Pic{f->nv12, f->w, f->h};
      return 2;
    }
  return 0;
}

void vp9_test_drain(const void *record) {
  plat_mutex_lock(&vp9_lock);
  vp9::Dec *d = vp9::of_record((u64)record);
  while (d->nqueue || d->busy) plat_cond_wait(&d->cv, &vp9_lock);
  plat_mutex_unlock(&vp9_lock);
}

u64 vp9_test_picture_allocs(void) { return vp9::picture_allocs.load(); }

int vp9_test_kept(const void *record) {
  plat_mutex_lock(&vp9_lock);
  const int n = vp9::of_record((u64)record)->nframes;
  plat_mutex_unlock(&vp9_lock);
  return n;
}
