// kzv --replay: a capture played into the Vulkan back end without the game. The guest memory,
// pools, slots and GPU-only data are restored, every recorded call is made again, and every
// present is saved as a picture named by its present number, as the recorder's reference shots
// are. Every record is checked against its type before anything is allocated for it or applied.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf.h"
#include "core/diag/perf_int.h"
#include "core/memory/memory.h"
#include "gfx/cap/cap.h"
#include "gfx/cap/cap_check.h"
#include "gfx/cap/cap_replay_int.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/exec/diag/vk_exec_diag.h"
#include "gfx/vk/exec/par/vk_exec_par.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/sparse/vk_sparse.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_proc.h"
#include "platform/plat_thread.h"

namespace {

using ull = unsigned long long;

// The main function reads the arguments, sets the replay's defaults, obtains the back end and
// checks the capture's meta; it then loops over the records, and each is size-checked, read,
// content-checked and applied. Applying a record mostly means one call into the back end's table,
// with submits and presents handled by their own functions. One buffer is reused for every
// payload, so recordings are copied out of it and texture records are pinned. This object holds
// the counters and times that the closing summary prints before the process exits.
struct Replay {
  const GfxBackend *be;
  CapIn *in;
  char dir[1024], out[1024], tag[64], recs[1024];
  int sublist;
  CapMeta meta;
  u8 *buf = nullptr;
  u64 cap = 0;
  u64 index = 0;  // records read, the meta included
  u64 frame = 0, presents = 0, submits = 0;
  // state_ns is the time from t0 to the first submit, that is, the cost of restoring the start
  // state.
  u64 t0 = 0, state_ns = 0, mem_bytes = 0;
  // The two frame times restart at each present; wall_all runs over the whole replay.
  u64 wall_frame = 0, cpu_frame = 0, wall_all = 0;
  // Indexed by record type; entry 0 collects types above 19.
  u64 type_ns[20] = {}, type_n[20] = {};
  u64 last_tick = 0;
};

int usage(void) {
  fputs("usage: kzv --replay DIR [--out DIR] [--tag NAME]\n", stderr);
  return 2;
}

// A key already set in the environment keeps the user's value.
void set_default(const char *key, const char *value) {
  if (cfg_from_env(key)) return;
  if (!plat_setenv(key, value)) rt_fatal("cap: cannot set %s for the replay", key);
}

// Copies byte by byte because fields behind variable-length parts may be unaligned.
template <class T>
T get(const u8 *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The index is raised only after a record is applied, so it names the failing record, with the
// meta as number 0.
[[noreturn]] void damaged(const Replay &r, u32 type, const char *why) {
  rt_fatal("cap: record %llu (%s) of %s/capture.zst: %s", (ull)r.index, cap_type_name(type), r.dir, why);
}

// 64-bit FNV-1a; with no bytes it returns the starting value.
u64 fnv(const u8 *p, u64 n) {
  u64 h = 0xCBF29CE484222325ull;
  for (u64 i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The payload is a count, then for each recording its length L, a texture count c, L stream bytes,
// c 4-byte offsets and c 128-byte texture records. Each offset says where in the stream a texture
// pointer sits, and that pointer is replaced by one valid in this process.
void submit(Replay &r, const u8 *p) {
  if (!r.submits) r.state_ns = plat_now_ns() - r.t0;
  const i64 n = get<i64>(p);
  // The extra entry keeps the size above zero for a submit without recordings.
  u64 *handles = static_cast<u64 *>(malloc(sizeof(u64) * (size_t)(n + 1)));
  if (!handles) rt_fatal("cap: out of memory");
  char line[2100];
  int len = snprintf(line, sizeof line, "cap: submit %llu frame %llu: %lld recordings:", (ull)r.submits, (ull)r.frame,
                     (long long)n);
  u64 at = 8;
  for (i64 i = 0; i < n; i++) {
    const u64 L = get<u64>(p + at), c = get<u64>(p + at + 8);
    at += 16;
    // aligned_alloc wants a multiple of the alignment, so 100 bytes are rounded up to 112.
    u8 *s = static_cast<u8 *>(aligned_alloc(16, (L + 15) & ~15ull));
    if (!s) rt_fatal("cap: out of memory for a recording");
    memcpy(s, p + at, L);
    // Dumped before the pointers are patched, so the file holds the recorded bytes. Recordings of
    // 64 KiB or less are not dumped.
    if (r.recs[0] && L > 65536) {
      char path[1200];
      snprintf(path, sizeof path, "%s/rec-%llu-%lld.bin", r.recs, (ull)r.submits, (long long)i);
      if (!plat_file_write(path, s, L)) rt_log("cap: %s not written", path);
    }
    const u8 *offs = p + at + L, *texs = offs + 4 * c;
    for (u64 k = 0; k < c; k++) {
      // Records with one serial get the same pin, so pointer identity holds across recordings and
      // submits.
      tex_t *pin = cap_pin(reinterpret_cast<const tex_t *>(texs + 128 * k));
      memcpy(s + get<u32>(offs + 4 * k), &pin, sizeof pin);
    }
    // One entry takes at most 40 characters, so starting below 2000 stays within the 2100-byte
    // line; later recordings are left out of it. The hash covers the patched stream, pin addresses
    // included.
    if (r.sublist && len < 2000)
      len += snprintf(line + len, sizeof line - (size_t)len, " %llu B %016llx", (ull)L, (ull)fnv(s, L));
    handles[i] = (u64)(uintptr_t)s;
    // Each texture takes 4 + 128 bytes: with L = 100 and c = 2 the next recording starts 364 bytes
    // on.
    at += L + 132 * c;
  }
  if (r.sublist) rt_log("%s", line);
  // Only the back end's call is timed; the copying and patching above do not count.
  const u64 w0 = plat_now_ns(), c0 = plat_self_cpu_ns();
  r.be->submit(handles, (int)n);
  const u64 dw = plat_now_ns() - w0, dc = plat_self_cpu_ns() - c0;
  r.wall_frame += dw;
  r.cpu_frame += dc;
  r.wall_all += dw;
  free(handles);
  r.submits++;
}

void present(Replay &r, const u8 *p) {
  const CapPresent c = get<CapPresent>(p);
  // With a first frame of 100, the third present is number 102.
  const u64 number = r.meta.first_frame + r.presents;
  char gpu[96] = "";
  if (rt_trace & RT_TRACE_PERF) {
    if (void (*stats)(PerfGpu *) = perf_gpu_stats.load()) {
      // The GPU must be done before its times are read, so this wait happens only under the
      // performance trace.
      r.be->finish();
      PerfGpu g = {};
      stats(&g);
      if (g.have_gpu)
        snprintf(gpu, sizeof gpu, ", GPU busy %.2f ms (%llu parts timed, %llu not)", (double)g.gpu_ns / 1e6,
                 (ull)g.gpu_parts, (ull)g.gpu_missed);
    }
  }
  rt_log("cap: frame %llu: submits %.1f ms (CPU %.1f ms)%s", (ull)number, (double)r.wall_frame / 1e6,
         (double)r.cpu_frame / 1e6, gpu);
  r.wall_frame = r.cpu_frame = 0;
  if (rt_trace & RT_TRACE_PERF) {
    vram_log_now();
    u64 reads = 0, skipped = 0, ahead = 0, by_layer = 0;
    vk_exec_dc_stats(&reads, &skipped, &ahead, &by_layer);
    rt_log("cap: frame %llu: layered depth clears: %llu of every layer, %llu skipped, %llu layer by layer in a chunk",
           (ull)number, (ull)reads, (ull)skipped, (ull)by_layer);
  }
  const u64 tick = plat_counter();
  // The first present has no earlier tick to measure from and is skipped.
  if ((rt_trace & RT_TRACE_DRAW) && r.presents && tick > r.last_tick) {
    char text[900];
    // Microseconds per counter tick: at 10 MHz, 0.1.
    const double us = 1e6 / (double)plat_counter_hz();
    if (vk_exec_draw_timing(text, sizeof text, us)) rt_log("cap: frame %llu: prepare_draw per draw, us:%s", (ull)number, text);
  }
  r.last_tick = tick;
  vk_exec_op_timing_log();
  vk_exec_draw_cache_log();
  ru_log();
  rec_stats_log();
  // The payload buffer is overwritten by the next record, so the back end is given the lasting
  // pin.
  tex_t *t = cap_pin(&c.t);
  r.be->present(t, c.has_crop ? c.crop : nullptr, 0);
  char path[1200];
  // The first present is named apart from the tagged ones: warm-f100.png, then serial-f101.png.
  snprintf(path, sizeof path, "%s/%s-f%llu.png", r.out, r.presents ? r.tag : "warm", (ull)number);
  cap_save_png(r.be, t, path);
  rt_log("cap: present %llu -> %s", (ull)number, path);
  r.presents++;
}

// Mirrors the recorder's layout: key length, byte count, key, bytes.
void emit_sparse(const u8 *p) {
  const u64 k = get<u64>(p), n = get<u64>(p + 8);
  vk_sparse_load(p + 16, (u32)k, p + 16 + k, n);
}

// p points at a checked payload and is valid only during this call. Record order matters, since
// later types read guest memory that earlier ones restored.
void apply(Replay &r, u32 type, const u8 *p) {
  const GfxBackend *be = r.be;
  // Work already replayed may still write guest memory when it completes (counters, reports):
  // it ends before recorded memory is put over the same bytes.
  if ((type == CAP_MEM || type == CAP_ZERO) && r.submits) be->finish();
  switch (type) {
    case CAP_MEM:
      cap_mem_restore(p + 16, get<u64>(p), get<u64>(p + 8));
      r.mem_bytes += get<u64>(p + 8);
      break;
    case CAP_ZERO: cap_mem_zero(get<u64>(p), get<u64>(p + 8)); break;
    case CAP_POOL_INIT: {
      pool_t *pool = reinterpret_cast<pool_t *>(get<u64>(p));
      // Storage inside this window is neither checked against the guest regions nor committed.
      const bool window = pool->mem >= 0x8000000000ull && pool->mem < 0x9000000000ull;
      if (!window && pool->size) {
        // The record holds only the pool's address. The storage range comes from restored memory,
        // so it is checked here, once it can be read.
        if (!cap_mem_inside(pool->mem, pool->size)) damaged(r, type, "its pool's storage lies outside the guest regions");
        cap_mem_commit(pool->mem, pool->size);
      }
      if (!be->pool_init(pool)) rt_fatal("cap: pool_init of %#llx refused", (ull)get<u64>(p));
      break;
    }
    case CAP_POOL_FINI: be->pool_fini(reinterpret_cast<pool_t *>(get<u64>(p))); break;
    case CAP_PROGREL: be->program_release(reinterpret_cast<prog_t *>(get<u64>(p))); break;
    case CAP_MAPV: {
      const i64 n = get<i64>(p + 8);
      // The requests pass the front end's own checks, their physical pools read only where they
      // lie in guest memory.
      for (i64 i = 0; i < n; i++) {
        // Requests are 40 bytes each and begin with the physical pool's address, so request 2 is
        // at offset 96. A null address passes, as there is no pool to read.
        const u64 src = get<u64>(p + 16 + 40 * (u64)i);
        if (src && !cap_mem_inside(src, sizeof(pool_t))) damaged(r, type, "a request's physical pool lies outside the guest regions");
      }
      if (!qgx_pool_map_check(reinterpret_cast<pool_t *>(get<u64>(p)), (int)n,
                              reinterpret_cast<const qgx_mapping_t *>(p + 16), nullptr, nullptr))
        damaged(r, type, "its requests do not pass the MapVirtual checks");
      if (!be->pool_map_virtual(reinterpret_cast<pool_t *>(get<u64>(p)), (int)n,
                                reinterpret_cast<const qgx_mapping_t *>(p + 16)))
        rt_fatal("cap: MapVirtual refused");
      break;
    }
    case CAP_TEXREG: {
      CapTexReg t = get<CapTexReg>(p);
      be->texture_register(t.id, &t.t, t.has_view ? &t.v : nullptr);
      break;
    }
    case CAP_SAMPREG: {
      const samp_par s = get<samp_par>(p + 4);
      be->sampler_register((int)get<u32>(p), &s);
      break;
    }
    case CAP_TEXREL: {
      tex_t t = get<tex_t>(p);
      be->texture_release(&t);
      break;
    }
    case CAP_SUBMIT: submit(r, p); break;
    case CAP_PRESENT: present(r, p); break;
    case CAP_WTEX: {
      CapWtex w = get<CapWtex>(p);
      be->write_texels(&w.t, w.has_view ? &w.v : nullptr, &w.r, p + sizeof w, (i64)w.row, (i64)w.img);
      break;
    }
    case CAP_GWRITTEN: be->guest_written(get<u64>(p), get<u64>(p + 8)); break;
    case CAP_FINISH: be->finish(); break;
    case CAP_FRAME: r.frame = get<u64>(p); break;
    case CAP_GPUMEM:
      // A chunk without a matching pool is logged and the replay goes on.
      if (!vk_mem_phys_load(get<u64>(p), p + 16, get<u64>(p + 8)))
        rt_log("cap: physical pool chunk %#llx+%#llx has no pool here", (ull)get<u64>(p), (ull)get<u64>(p + 8));
      break;
    case CAP_SPARSE: emit_sparse(p); break;
    default: rt_fatal("cap: unknown record %u", type);
  }
}

void open_capture(Replay &r) {
  char path[1100];
  snprintf(path, sizeof path, "%s/capture.zst", r.dir);
  CapHdr h;
  // The meta must come first and be at least as large as the structure read from it.
  if (!cap_in_next(r.in, &h) || h.type != CAP_META || h.size < sizeof(CapMeta)) rt_fatal("cap: %s has no header", path);
  cap_in_read(r.in, &r.meta, sizeof r.meta);
  if (r.meta.magic != CAP_MAGIC || r.meta.version != CAP_VERSION)
    rt_fatal("cap: %s is not a version %u capture", path, CAP_VERSION);
  const RtGuestLayout *l = mem_layout();
  // Records and restored memory hold absolute guest addresses, so all three bases must match
  // exactly.
  if (r.meta.heap_base != l->heap.base || r.meta.alias_base != l->alias.base || r.meta.stack_base != l->stack.base)
    rt_fatal("cap: guest layout differs from the capture's (heap %#llx here, %#llx there)", (ull)l->heap.base,
             (ull)r.meta.heap_base);
  qgx_depth_minus_w_set(r.meta.depth_minus_w != 0);
  rt_log("cap: replay of %s: %llu frames from present %llu, tag %s", r.dir, (ull)r.meta.frames,
         (ull)r.meta.first_frame, r.tag);
  r.index = 1;
}

}  // namespace

int cap_replay_main(int argc, char **argv) {
  // Static storage also zeroes the members that have no initialiser.
  static Replay r;
  const char *dir = nullptr, *out = nullptr, *tag = nullptr;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--out") == 0 || strcmp(argv[i], "--tag") == 0) {
      // The option's third letter picks the target, o for --out and t for --tag, and the next
      // argument is its value whatever it looks like.
      if (i + 1 >= argc) return usage();
      (argv[i][2] == 'o' ? out : tag) = argv[i + 1];
      i++;
    } else if (!dir && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      // Reached for an unknown option and for a second directory.
      return usage();
    }
  }
  // The limits leave room for the suffixes added later, such as /capture.zst and the picture
  // names.
  if (!dir || !*dir || strlen(dir) >= 900 || (out && strlen(out) >= 900) || (tag && strlen(tag) >= sizeof r.tag))
    return usage();

  // These must be in the environment before the pipelines and the back end are set up below.
  set_default("KZV_REPLAY_ASYNC", "0");
  set_default("KZV_PIPE_SYNC", "1");
  set_default("KZV_REPLAY_PAR_WARM", "0");
  set_default("KZV_BACKGROUND_WINDOW", "hidden");
  vk_pipeline_async_enable();
  // The recorder is not wanted here, whatever the settings say: the calls go to the back end.
  gfx_set_cap_wrap(nullptr);

  const char *par = cfg_get("KZV_REPLAY_PAR");
  // Without --tag, an unset value or exactly "0" gives "serial"; other values give "par".
  snprintf(r.tag, sizeof r.tag, "%s", tag ? tag : (!par || strcmp(par, "0") == 0) ? "serial" : "par");
  snprintf(r.dir, sizeof r.dir, "%s", dir);
  if (out)
    snprintf(r.out, sizeof r.out, "%s", out);
  else
    snprintf(r.out, sizeof r.out, "%s/out", dir);
  const char *sub = cfg_get("KZV_CAP_SUBLIST");
  r.sublist = sub && atoi(sub) != 0;
  const char *recs = cfg_get("KZV_CAP_RECS");
  snprintf(r.recs, sizeof r.recs, "%s", recs ? recs : "");

  char path[1100];
  snprintf(path, sizeof path, "%s/capture.zst", r.dir);
  r.in = cap_in_open(path);
  if (!r.in) {
    fprintf(stderr, "replay: cannot open %s\n", path);
    return 1;
  }
  plat_file_mkdir_p(r.out);
  r.be = gfx_vulkan_backend();
  if (!r.be) rt_fatal("gfx: no Vulkan back end in this build");
  open_capture(r);
  // The clock starts after the back end and the meta are ready, so neither counts in the totals.
  r.t0 = plat_now_ns();

  CapHdr h;
  u64 mark = plat_now_ns();
  u32 last = CAP_META;
  while (cap_in_next(r.in, &h)) {
    const u64 now = plat_now_ns();
    // Time is charged to the previous record when the next header arrives, so it covers reading,
    // checking and applying that record plus fetching this header.
    r.type_ns[last] += now - mark;
    mark = now;
    last = h.type <= 19 ? h.type : 0;
    r.type_n[last]++;
    // The size is judged from the header alone, before memory is allocated for it.
    if (const char *why = cap_check_size(h.type, h.size)) damaged(r, h.type, why);
    if (h.size > r.cap) {
      u8 *b = static_cast<u8 *>(realloc(r.buf, h.size));
      if (!b) rt_fatal("cap: out of memory for a %llu-byte record", (ull)h.size);
      r.buf = b;
      r.cap = h.size;
    }
    cap_in_read(r.in, r.buf, h.size);
    // Second check, now on the contents, before apply follows offsets and addresses in them.
    if (const char *why = cap_check(h.type, r.buf, h.size, cap_mem_inside)) damaged(r, h.type, why);
    apply(r, h.type, r.buf);
    r.index++;
  }
  // The last record has no following header to close its time.
  r.type_ns[last] += plat_now_ns() - mark;
  cap_in_close(r.in);
  // Outstanding work ends before the validation errors are counted, as they decide the exit
  // status.
  r.be->finish();
  vk_hooks.pt_flush(r.frame, r.presents);
  vk_mem_replay_log(r.presents);
  const i64 errors = vk_validation_errors_total();
  vk_exec_par_log();

  char list[600] = "";
  size_t len = 0;
  // Only types that took 0.1 s or more are listed; stopping at 472 leaves 128 bytes for the last
  // entry.
  for (u32 t = 1; t <= 19 && len < 472; t++)
    if (r.type_ns[t] >= 100000000ull)
      len += (size_t)snprintf(list + len, sizeof list - len, " %s %.1f s (%llu)", cap_type_name(t),
                              (double)r.type_ns[t] / 1e9, (ull)r.type_n[t]);
  printf("replay: %s: time by record:%s\n", r.tag, list);
  vk_usnap_summary();
  char locks[2048];
  if (plat_lock_report(0, locks, sizeof locks) > 0) printf("replay: %s: lock waits (KZV_LOCK_PROF):%s\n", r.tag, locks);
  printf("replay: %s: state %.1f s (%.0f MiB of memory), %llu submits replayed in %.1f ms, %llu presents, %ld validation "
         "errors, total %.1f s\n",
         r.tag, (double)r.state_ns / 1e9, (double)r.mem_bytes / 1048576.0, (ull)r.submits, (double)r.wall_all / 1e6,
         (ull)r.presents, (long)errors, (double)(plat_now_ns() - r.t0) / 1e9);
  // Flushed so that the summary is out before the process ends.
  fflush(stdout);
  plat_exit(errors ? 1 : 0);
}
