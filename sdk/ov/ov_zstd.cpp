// The host replacement of the game's zstd multi-frame decoder, reached through the patch page.
// The host decodes what it can take with a per-thread context and prepared dictionaries; anything
// unusual (overlapping buffers, addresses outside the guest, unknown dictionaries, errors) goes
// back to the game's own decoder unchanged. In check mode both decode and the game keeps its own
// decoder's answer.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/patch/patch.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "platform/plat_clock.h"
#include "sdk/ov/ov_zstd.h"
#include "sdk/ov/ov_zstd_int.h"

ZstdCounters zstd_counters;

namespace {

// Null selects game_decoder; see zstd_set_guest.
std::atomic<ZstdGuestFn> guest_fn{nullptr};
// -1 until the setting is read, then 0 or 1.
std::atomic<int> check_mode{-1};

// First-n log counters: plain, as a lost count only changes how many lines are written.
int taken_lines, check_lines, mismatch_lines;

// Calls the game's function with the argument registers as they stand in c, so nothing may write
// x0 to x7 between the original call and this one. A version without the offset ends the run, as
// there is nothing left to decode with.
u64 game_decoder(Cpu *c, int which) {
  const RtVersion *v = rt_version();
  const u64 off = which ? v->zstd_stream : v->zstd_multiframe;
  if (!off) {
    rt_fatal("zstd: game version %s has no %s decoder to hand back to", v->display,
             which ? "stream" : "multi-frame");
  }
  const u64 fn = rt_main_addr(off);
  if (which) return rt_call(c, fn, 4, c->x[0], c->x[1], c->x[2], c->x[3]);
  return rt_call(c, fn, 8, c->x[0], c->x[1], c->x[2], c->x[3], c->x[4], c->x[5], c->x[6], c->x[7]);
}

// One context per host thread, made on first use and freed by Holder when the thread ends. Null
// means the allocation failed; the next call tries again.
ZSTD_DCtx *thread_dctx() {
  struct Holder {
    ZSTD_DCtx *d = nullptr;
    ~Holder() { ZSTD_freeDCtx(d); }
  };
  thread_local Holder h;
  if (!h.d) h.d = ZSTD_createDCtx();
  return h.d;
}

void summary() {
  ZstdCounters &S = zstd_counters;
  rt_log("zstd: %llu calls on the host, %.1f MiB in, %.1f MiB out, %.0f ms (check mode: the guest decoder %.0f ms); "
         "%llu to the guest decoder, %llu in place in the guest, %llu with the core given up",
         (unsigned long long)S.calls.load(), S.in.load() / 1048576.0, S.out.load() / 1048576.0, S.ns.load() / 1e6,
         S.guest_ns.load() / 1e6, (unsigned long long)S.fallbacks.load(), (unsigned long long)S.inplace.load(),
         (unsigned long long)S.away.load());
}

void count_call(u64 in, u64 out, u64 ns) {
  ZstdCounters &S = zstd_counters;
  S.in += in;
  S.out += out;
  S.ns += ns;
  // The increment gives each call its own number, so the summary is written once each for calls 1,
  // 16384, 32768 and so on, however many threads count.
  const u64 n = ++S.calls;
  if (n == 1 || n % 16384 == 0) summary();
}

u64 hand_back(Cpu *c) {
  zstd_counters.fallbacks += 1;
  return zstd_guest(c, 0);
}

// Normal mode: the host's answer, or the game's when the host does not take the call.
void decode_normal(Cpu *c) {
  const u64 dst = c->x[1], cap = c->x[2], src = c->x[3], size = c->x[4];
  // cap is tested first so that the subtraction cannot wrap. With cap 0x1000 the highest dst
  // accepted is 0x7ffffff000. The check sits here and not in zstd_tracked_decode because check
  // mode passes that function a host buffer.
  if (cap > ZSTD_GUEST_END || dst > ZSTD_GUEST_END - cap) {
    ret_x(c, hand_back(c));
    return;
  }
  int ok = 0;
  const u64 t0 = plat_now_ns();
  const size_t r = zstd_tracked_decode(c, dst, cap, src, size, c->x[5], c->x[6], c->x[7], &ok);
  const u64 ns = plat_now_ns() - t0;
  // ok tells whether libzstd ran at all, and r whether it succeeded. After either failure the game
  // decodes the whole call again from the start, over whatever the host already wrote to dst.
  if (!ok || ZSTD_isError(r)) {
    if (taken_lines < 8) {
      ++taken_lines;
      rt_log("zstd: %llu bytes at %#llx go to the guest decoder: %s", (unsigned long long)size,
             (unsigned long long)src, ok ? ZSTD_getErrorName(r) : "inputs not taken");
    }
    ret_x(c, hand_back(c));
    return;
  }
  ret_x(c, r);
  // Only calls the host answered are counted here; the others show up as fallbacks.
  count_call(size, r, ns);
}

void log_mismatch(Cpu *c, size_t host, u64 guest, u8 *scratch) {
  const u64 cap = c->x[2], src = c->x[3], size = c->x[4];
  const u8 *s = reinterpret_cast<const u8 *>(src);
  u8 head[5] = {0, 0, 0, 0, 0};
  // A source shorter than 5 bytes leaves the rest of head zero.
  memcpy(head, s, size < 5 ? size : 5);
  // A fresh context without a dictionary tells a dictionary problem from a decoder one.
  const char *fresh = "decodes";
  ZSTD_DCtx *d = ZSTD_createDCtx();
  if (!d) {
    fresh = "no context";
  } else {
    // This overwrites scratch, so the caller must have finished comparing it. Without a scratch
    // buffer the capacity is 0.
    const size_t r = ZSTD_decompressDCtx(d, scratch, scratch ? cap : 0, s, size);
    if (ZSTD_isError(r)) fresh = ZSTD_getErrorName(r);
    ZSTD_freeDCtx(d);
  }
  rt_log("zstd check: MISMATCH %llu bytes from %#llx (cap %llu, first frame %lld bytes, content %lld, magic "
         "%02x%02x%02x%02x, header %02x, dict %#llx/%llu, ddict %#llx, entry %s, lr %#llx): the host decoded %llu "
         "bytes, the guest %lld%s; a fresh context without a dictionary: %s",
         (unsigned long long)size, (unsigned long long)src, (unsigned long long)cap,
         (long long)ZSTD_findFrameCompressedSize(s, size), (long long)ZSTD_getFrameContentSize(s, size), head[0],
         head[1], head[2], head[3], head[4], (unsigned long long)c->x[5], (unsigned long long)c->x[6],
         (unsigned long long)c->x[7], "MultiFrame", (unsigned long long)c->x[30], (unsigned long long)host,
         (long long)guest, host == guest ? " (other contents)" : "", fresh);
}

// Check mode: the host decodes into a scratch buffer, the game into the real destination; the
// game keeps its own answer and differences are logged.
void decode_checked(Cpu *c) {
  const u64 dst = c->x[1], cap = c->x[2], src = c->x[3], size = c->x[4];
  // Freed on return. It is null for cap 0 and also when malloc fails; in the second case the host
  // decode is skipped, ok stays 0 and the game still answers.
  std::unique_ptr<u8, decltype(&free)> scratch(cap ? static_cast<u8 *>(malloc(cap)) : nullptr, &free);
  int ok = 0;
  size_t host = 0;
  const u64 t0 = plat_now_ns();
  if (!cap || scratch) {
    // A null dst with a nonzero cap is passed on as it is, so the host refuses it just as in
    // normal mode instead of decoding into scratch.
    const u64 out = cap && dst ? reinterpret_cast<u64>(scratch.get()) : dst;
    host = zstd_tracked_decode(c, out, cap, src, size, c->x[5], c->x[6], c->x[7], &ok);
  }
  const u64 t1 = plat_now_ns();
  const u64 guest = zstd_guest(c, 0);
  zstd_counters.guest_ns += plat_now_ns() - t1;
  // The host gave no result to compare, which is logged apart from a mismatch.
  if (!ok || ZSTD_isError(host)) {
    if (check_lines < 6) {
      ++check_lines;
      rt_log("zstd check: host %s, guest %llu; dctx %#llx dst %#llx cap %llu src %#llx size %llu dict %#llx/%llu "
             "ddict %#llx",
             ok ? ZSTD_getErrorName(host) : "inputs not taken", (unsigned long long)guest,
             (unsigned long long)c->x[0], (unsigned long long)dst, (unsigned long long)cap, (unsigned long long)src,
             (unsigned long long)size, (unsigned long long)c->x[5], (unsigned long long)c->x[6],
             (unsigned long long)c->x[7]);
    }
  } else if (host != guest ||
             (host && memcmp(scratch.get(), reinterpret_cast<const void *>(dst), host) != 0)) {
    if (mismatch_lines < 8) {
      ++mismatch_lines;
      log_mismatch(c, host, guest, scratch.get());
    }
  }
  // Set only after the logging, which still prints the call's registers.
  ret_x(c, guest);
  count_call(size, ok && !ZSTD_isError(host) ? host : 0, t1 - t0);
}

}  // namespace

// tracked records whether the depth was raised, so the destructor lowers it only in that case.
// Sections may nest, as the depth is a count.
ZstdHostSection::ZstdHostSection(Cpu *cpu, bool big) : c(cpu), tracked(false), away(0), gave_up(false) {
  if (kern_host_track && c->thread) {
    RtThreadHead *t = rt_thread_head(c->thread);
    // Only the thread itself writes its depth; the kernel reads it atomically.
    __atomic_store_n(&t->host_depth, t->host_depth + 1, __ATOMIC_RELAXED);
    tracked = true;
  }
  if (big) {
    away = kern_core_away();
    gave_up = away == 1;
  }
}

// Undoes the constructor in reverse: the core comes back first, then the depth falls. Only the
// outermost section, whose depth goes from 1 to 0, calls kern_host_left for a pending preempt; an
// inner one going from 2 to 1 leaves that to the outer.
ZstdHostSection::~ZstdHostSection() {
  kern_core_back(&away);
  if (tracked) {
    RtThread *now = c->thread;
    RtThreadHead *t = rt_thread_head(now);
    const int depth = t->host_depth - 1;
    __atomic_store_n(&t->host_depth, depth, __ATOMIC_RELAXED);
    if (depth == 0 && __atomic_load_n(&t->preempt, __ATOMIC_RELAXED)) kern_host_left(now);
  }
}

size_t zstd_tracked_decode(Cpu *c, u64 dst, u64 cap, u64 src, u64 size, u64 dict, u64 dict_size, u64 ddict,
                           int *ok) {
  *ok = 0;
  // Refuses before anything is read, with *ok still 0. A null dst is fine when cap is 0, and size
  // is tested first so that the subtraction cannot wrap.
  if ((cap && !dst) || !src || size > ZSTD_GUEST_END || src > ZSTD_GUEST_END - size) return 0;
  const ZSTD_DDict *dd = nullptr;
  if (ddict) {
    // The limit leaves room for the 24-byte ZstdGameDict below ZSTD_GUEST_END, as its fields are
    // read next. A prepared dictionary takes precedence over raw dictionary bytes.
    if (ddict > ZSTD_DDICT_LAST) return 0;
    const ZstdGameDict *g = reinterpret_cast<const ZstdGameDict *>(ddict);
    dd = zstd_dict_for(ddict, g->content, g->size);
    if (!dd) {
      static std::atomic<int> lines{0};
      if (lines.fetch_add(1, std::memory_order_relaxed) < 4) {
        const u64 *w = reinterpret_cast<const u64 *>(ddict);
        rt_log("zstd: DDict %#llx not taken: %llx %llx %llx %llx %llx %llx %llx %llx", (unsigned long long)ddict,
               (unsigned long long)w[0], (unsigned long long)w[1], (unsigned long long)w[2],
               (unsigned long long)w[3], (unsigned long long)w[4], (unsigned long long)w[5],
               (unsigned long long)w[6], (unsigned long long)w[7]);
      }
      return 0;
    }
  } else if (dict && dict_size) {
    dd = zstd_dict_for(0, dict, dict_size);
    // Decoding without the dictionary the game named could only fail or give wrong bytes, so the
    // call is refused.
    if (!dd) return 0;
  }
  ZSTD_DCtx *d = thread_dctx();
  if (!d) return 0;
  // Opened after the dictionary and context are ready, so only the decode itself runs inside it;
  // it closes on return, once r is known.
  ZstdHostSection section(c, size >= ZSTD_AWAY_BYTES);
  if (section.gave_up) zstd_counters.away += 1;
  void *out = reinterpret_cast<void *>(dst);
  const void *in = reinterpret_cast<const void *>(src);
  // r may be a libzstd error code although *ok becomes 1, so callers must test both.
  const size_t r = dd ? ZSTD_decompress_usingDDict(d, out, cap, in, size, dd) : ZSTD_decompressDCtx(d, out, cap, in, size);
  *ok = 1;
  return r;
}

void host_multiframe(Cpu *c) {
  const u64 dst = c->x[1], cap = c->x[2], src = c->x[3], size = c->x[4];
  // In-place decompression (the source inside the destination) is the game's own business.
  if (cap && (src >= dst ? src - dst < cap : dst - src < size)) {
    zstd_counters.inplace += 1;
    ret_x(c, zstd_guest(c, 0));
    return;
  }
  if (zstd_check_mode()) {
    decode_checked(c);
  } else {
    decode_normal(c);
  }
}

void zstd_patch_hosts(u64 page) {
  rt_register_host(page + PATCH_ZSTD_MULTIFRAME, host_multiframe);
  rt_register_host(page + PATCH_ZSTD_STREAM, host_stream);
}

// The acquire load pairs with the release store in zstd_set_guest, so a thread that sees the new
// function also sees what was set up before it.
u64 zstd_guest(Cpu *c, int which) {
  ZstdGuestFn fn = guest_fn.load(std::memory_order_acquire);
  return fn ? fn(c, which) : game_decoder(c, which);
}

void zstd_set_guest(ZstdGuestFn fn) { guest_fn.store(fn, std::memory_order_release); }

int zstd_check_mode(void) {
  int v = check_mode.load(std::memory_order_relaxed);
  if (v < 0) {
    v = cfg_bool("KZV_ZSTD_CHECK") ? 1 : 0;
    int expected = -1;
    // If another thread stored a value first, the exchange fails and leaves that value in
    // expected, so both go on with the same mode.
    if (!check_mode.compare_exchange_strong(expected, v, std::memory_order_relaxed)) v = expected;
  }
  return v;
}

// Negative values become -1, which makes the next zstd_check_mode read the setting again; other
// nonzero values become 1.
void zstd_set_check_mode(int on) { check_mode.store(on < 0 ? -1 : on ? 1 : 0, std::memory_order_relaxed); }

// The values are positional and must follow the field order of ZstdStats. Each counter is loaded
// on its own, so while decoders run the numbers may be from slightly different moments.
void zstd_stats(ZstdStats *o) {
  const ZstdCounters &S = zstd_counters;
  *o = ZstdStats{S.calls.load(),  S.in.load(),       S.out.load(),      S.ns.load(),
                 S.guest_ns.load(), S.fallbacks.load(), S.away.load(),   S.inplace.load(),
                 S.s_frames.load(), S.s_chunks.load(),  S.s_in.load(),   S.s_out.load(),
                 S.s_ns.load(),   S.s_guest.load()};
}
