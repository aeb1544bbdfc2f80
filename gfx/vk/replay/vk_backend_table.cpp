// The "vulkan" table: each slot of the graphics back-end interface. With the asynchronous replay
// the game's thread only snapshots a submission or present into the replay ring; slots that must
// see the replay's results wait for a writer's timeline value or drain the ring, each wait
// counted under its reason.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/replay/vk_backend_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

namespace {

// Counts presents in both modes, while rs.game_frames advances only with the asynchronous replay.
std::atomic<u64> be_presents;
// -1 means KZV_REG_QUEUED has not been read yet; afterwards 0 or 1.
std::atomic<int> g_reg_queued{-1};

void *copy_or_die(const void *src, size_t n, const char *what) {
  // malloc(0) may return null, which would look like exhausted memory, so an empty copy still asks
  // for one byte. The copy is bytewise: pointers inside a record keep naming the same objects.
  void *p = malloc(n ? n : 1);
  if (!p) rt_fatal("vk: out of memory (%s)", what);
  if (n) memcpy(p, src, n);
  return p;
}

// Unset or 0 gives 0, and 1 gives 1. Threads racing here merely store the same answer twice. The
// replay mode is asked afresh each time and is not part of the cached value.
int reg_queued(void) {
  int v = g_reg_queued.load(std::memory_order_acquire);
  if (v < 0) {
    const char *s = cfg_get("KZV_REG_QUEUED");
    v = s && atoi(s) != 0;
    g_reg_queued.store(v, std::memory_order_release);
  }
  return v && replay_on();
}

int be_pool_init(pool_t *pool) {
  // Many slots begin with this call, whichever of them the game uses first, so it has to tolerate
  // repetition.
  vk_sync_start();
  // Initialising a pool again retires its old record: imported memory must not go while a
  // queued submission may still bind it, as at finalising.
  if (vk_hooks.pool_needs_drain(pool))
    replay_drain(DR_POOL_FINI);
  return vk_hooks.pool_init(pool);
}

// Takes rl itself; code already holding the lock calls replay_count_call directly, as be_present
// does.
void count_call(int reason) {
  plat_mutex_lock(&rl);
  replay_count_call(reason);
  plat_mutex_unlock(&rl);
}

void count_wait(int reason, u64 ns) {
  plat_mutex_lock(&rl);
  replay_count_wait(reason, ns);
  plat_mutex_unlock(&rl);
}

void be_pool_fini(pool_t *pool) {
  vk_sync_start();
  // Every pool is drained: a submission or present still in the ring may name a texture whose
  // entry the pool's end destroys, and the replay thread would read the freed entry.
  replay_drain(DR_POOL_FINI);
  // Comes after the ring drain because a replayed present may have just handed over a picture.
  vk_present_drain();
  vk_hooks.pool_fini(pool);
}

int be_pool_map_virtual(pool_t *pool, int n, const qgx_mapping_t *mappings) {
  vk_sync_start();
  const int knob = rt_knob("MAPV_DRAIN", "0");
  // Knob value 1 drains on each call and 2 only while rt_ab() is nonzero. With the default 0 the
  // ring may still hold work when the mapping changes, and the call is merely counted.
  if (knob == 1 || (knob == 2 && rt_ab()))
    replay_drain(DR_MAP_VIRTUAL);
  else if (replay_on())
    count_call(DR_MAP_VIRTUAL);
  vk_present_drain();
  return vk_hooks.pool_map_virtual(pool, n, mappings);
}

void be_texture_register(int id, tex_t *tex, const view_t *view) {
  vk_sync_start();
  // Registered directly, the texture takes effect at once, ahead of submissions still in the ring.
  // Queued, it takes its place behind them, and the item carries copies because the caller's
  // records may change before it is replayed.
  if (!reg_queued()) {
    vk_hooks.texture_register(id, tex, view);
    return;
  }
  ReplayItem it{};
  it.kind = RI_TEXREG;
  it.id = id;
  it.tex = tex ? (const tex_t *)copy_or_die(tex, sizeof(tex_t), "replay queue") : nullptr;
  it.reg = view ? copy_or_die(view, sizeof(view_t), "replay queue") : nullptr;
  (void)replay_enqueue(it);
}

void be_sampler_register(int id, const samp_par *par) {
  vk_sync_start();
  if (!reg_queued()) {
    vk_hooks.sampler_register(id, par);
    return;
  }
  ReplayItem it{};
  it.kind = RI_SAMPREG;
  it.id = id;
  it.reg = par ? copy_or_die(par, sizeof(samp_par), "replay queue") : nullptr;
  (void)replay_enqueue(it);
}

void be_texture_release(tex_t *tex) {
  vk_sync_start();
  // Without the replay thread the release is immediate, so a picture already handed over must be
  // submitted first.
  if (!replay_on()) {
    vk_present_drain();
    vk_hooks.texture_release(tex);
    return;
  }
  // A record without memory is dropped before it is counted or queued. Others are released in ring
  // order, behind the work queued earlier, so the game's thread need not wait for a drain.
  if (!tex || !tex->mem) return;
  ReplayItem it{};
  it.kind = RI_RELEASE;
  it.tex = (const tex_t *)copy_or_die(tex, sizeof(tex_t), "replay queue");
  count_call(DR_TEXTURE_RELEASE);
  (void)replay_enqueue(it);
}

// Waits for the whole ring, so submissions queued before the release have been replayed by the
// time it returns.
void be_program_release(prog_t *) { replay_drain(DR_PROGRAM_RELEASE); }

u64 be_submit(const u64 *handles, int n) {
  vk_sync_start();
  if (!replay_on()) return submit_sync(handles, n);
  ReplayItem it{};
  it.kind = RI_SUBMIT;
  it.n = n;
  it.submit_no = qgx_submit_count();
  // Both hooks run on the game's thread before the item is visible to the replay thread, and get
  // the same submit number as the item.
  vk_hooks.mem_shadow_capture(it.submit_no);
  vk_hooks.usnap_take(handles, n, it.submit_no);
  // With no handles the pointer stays null, but the item is still queued and its reserved timeline
  // value returned.
  it.h = n > 0 ? (u64 *)copy_or_die(handles, sizeof(u64) * (size_t)n, "replay queue") : nullptr;
  return replay_enqueue(it);
}

u64 be_submit_held(void **slot) {
  vk_sync_start();
  // Zeroed memory leaves ready at 0, which marks the handles as not yet there. The item enters the
  // ring now, so the submission keeps its place and its reserved value while the handles are
  // outstanding.
  Held *held = (Held *)calloc(1, sizeof(Held));
  if (!held) rt_fatal("vk: out of memory (held submission)");
  // Stored before the enqueue, since from then on the replay thread shares the record and will
  // free it.
  if (slot) *slot = held;
  ReplayItem it{};
  it.kind = RI_SUBMIT;
  it.submit_no = qgx_submit_count();
  it.held = held;
  vk_hooks.mem_shadow_capture(it.submit_no);
  return replay_enqueue(it);
}

void be_held_fill(void *slot, const u64 *handles, int n) {
  Held *held = (Held *)slot;
  if (!held) return;
  // Copied before the lock is taken, which keeps the allocation out of the critical section.
  u64 *h = n > 0 ? (u64 *)copy_or_die(handles, sizeof(u64) * (size_t)n, "replay queue") : nullptr;
  plat_mutex_lock(&rl);
  held->h = h;
  held->n = n > 0 ? n : 0;
  held->submit_no = qgx_submit_count();
  // The fields and the flag change under rl, so a waiter woken by the broadcast sees them
  // together. After the unlock the record may be freed and must not be touched.
  held->ready = 1;
  plat_cond_broadcast(&rcv);
  plat_mutex_unlock(&rl);
}

int be_fence_wait(u64 fence, u64 timeout_ns) {
  vk_sync_start();
  return vk_sync_fence_wait(fence, timeout_ns);
}

int be_fence_wait_issued(u64 fence, u64 timeout_ns) {
  vk_sync_start();
  return vk_sync_issued_wait(fence, timeout_ns);
}

// Each present is counted by the statistics hub on the game's thread, with its present number.
void be_present(tex_t *tex, const int crop[4], u64 at_ns) {
  vk_sync_start();
  const u64 n = be_presents.fetch_add(1) + 1;
  vk_hooks.reflex_game_present(n);
  // Redoing the glyphs needs both the ring and the present thread idle, hence two drains in that
  // order.
  if (vk_hooks.glyphs_due()) {
    replay_drain(DR_WRITE_TEXELS);
    vk_present_drain();
    vk_hooks.glyphs_redo();
  }
  // In this mode the shared frame counter is advanced here. The final 0 means no timeline value
  // was reserved, so a skipped picture has none to signal.
  if (!replay_on()) {
    const u64 number = __atomic_add_fetch(&gfx_counters.frames, 1, __ATOMIC_SEQ_CST);
    perf_present(number);
    present_image(tex, crop, at_ns, kern_now_ns(), number, 0);
    return;
  }
  // Must run before the lock is taken, because the function excludes rl.
  const int let_go = replay_force_held();
  plat_mutex_lock(&rl);
  rs.c.hd_presents += (u64)let_go;
  // The game stays at most one present ahead of the replay; the core is kept meanwhile.
  replay_count_call(DR_FRAME_BOUND);
  // With 5 presents queued and 4 done, the game waits until done reaches 5; queued then becomes 6,
  // leaving one outstanding.
  if (rs.r_presents_done < rs.r_presents_queued) {
    const u64 t0 = plat_now_ns();
    while (rs.r_presents_done < rs.r_presents_queued) plat_cond_wait(&rcv, &rl);
    replay_count_wait(DR_FRAME_BOUND, plat_now_ns() - t0);
  }
  rs.r_presents_queued++;
  const u64 frame = ++rs.game_frames;
  plat_mutex_unlock(&rl);
  perf_present(frame);
  // Frames 1800, 3600 and so on write the line. The lock is taken anew because perf_present runs
  // without it.
  if (frame % REPLAY_LINE_FRAMES == 0) {
    plat_mutex_lock(&rl);
    replay_log(frame, 0);
    plat_mutex_unlock(&rl);
  }
  ReplayItem it{};
  it.kind = RI_PRESENT;
  // A copy: the game may finalize or reuse the record before the replay presents it.
  it.tex = tex ? (const tex_t *)copy_or_die(tex, sizeof(tex_t), "replay queue") : nullptr;
  it.has_crop = crop != nullptr;
  if (crop)
    for (int i = 0; i < 4; i++) it.crop[i] = crop[i];
  it.at = at_ns;
  it.queued = kern_now_ns();
  it.submit_no = qgx_submit_count();
  (void)replay_enqueue(it);
}

void be_finish(void) {
  vk_sync_start();
  // Each stage feeds the next: the ring hands pictures to the present thread, which submits them,
  // so the timeline is finished last.
  replay_drain(DR_FINISH);
  vk_present_drain();
  vk_sync_finish();
}

void be_read_texels(tex_t *tex, const view_t *view, const QGXcopyRegion *region, void *dst, i64 row, i64 image) {
  vk_sync_start();
  if (!replay_on()) {
    vk_hooks.read_texels(tex, view, region, dst, row, image);
    return;
  }
  const u64 writer = vk_hooks.texture_last_write(tex);
  plat_mutex_lock(&rl);
  replay_count_call(DR_READ_TEXELS);
  // Sampled before any wait, so replay_check learns whether the replay had work when the read
  // arrived.
  const int busy = rs.rq_n || rs.r_busy;
  plat_mutex_unlock(&rl);
  // Only the texture's last writer is waited for, not the whole queue.
  if (writer && vk_sync_fence_done() < writer) {
    const u64 t0 = perf_begin();
    (void)vk_sync_fence_wait(writer, ~0ull);
    perf_end(PERF_FENCE, t0);
    count_wait(DR_READ_TEXELS, plat_now_ns() - t0);
  }
  vk_hooks.read_texels(tex, view, region, dst, row, image);
  if (replay_check_on()) replay_check(tex, view, region, dst, row, image, writer, busy);
}

void be_write_texels(tex_t *tex, const view_t *view, const QGXcopyRegion *region, const void *src, i64 row,
                     i64 image) {
  vk_sync_start();
  // Unlike a read, a write waits for the whole ring, so submissions queued earlier are replayed
  // before the texels change.
  replay_drain(DR_WRITE_TEXELS);
  vk_present_drain();
  vk_hooks.write_texels(tex, view, region, src, row, image);
}

void be_guest_written(u64 addr, u64 size) {
  vk_sync_start();
  vk_hooks.guest_written(addr, size);
}

void be_guest_read(u64 addr, u64 size) {
  // The usual cheap way out: when the hook reports nothing stale in the range, no lock is taken
  // and nothing is waited for.
  if (!vk_hooks.texture_cpu_stale(addr, size)) return;
  vk_sync_start();
  if (replay_on()) {
    count_call(DR_GUEST_READ);
    const u64 f = vk_hooks.texture_dirty_fence(addr, size);
    if (f && vk_sync_fence_done() < f) {
      const u64 t0 = perf_begin();
      // The guest thread gives up its virtual core for the length of the wait; the returned token
      // must go to the matching call afterwards.
      int away = replay_core_away.load(std::memory_order_acquire)();
      (void)vk_sync_fence_wait(f, ~0ull);
      replay_core_back.load(std::memory_order_acquire)(&away);
      perf_end(PERF_FENCE, t0);
      count_wait(DR_GUEST_READ, plat_now_ns() - t0);
    }
  }
  vk_present_drain();
  vk_hooks.texture_write_back(addr, size);
}

void be_cpu_synced(u64 fence) {
  // Returns before touching the present thread when no small texture is dirty.
  if (!vk_hooks.texture_small_dirty()) return;
  vk_sync_start();
  vk_present_drain();
  vk_hooks.texture_write_back_small(fence);
}

}  // namespace

u64 submit_sync(const u64 *handles, int n) {
  // Pictures handed over earlier are submitted first, which keeps the submissions in the order the
  // game made them.
  vk_present_drain();
  vk_hooks.texture_new_submit();
  return vk_sync_submit(handles, n);
}

u64 vk_replay_be_presents(void) { return be_presents.load(); }

// Only the cached setting is forgotten; the present count runs on.
void vk_be_table_test_reset(void) { g_reg_queued.store(-1); }

// The initialisers are positional, so their order must follow the members of GfxBackend. The two
// vk_sync entries are used directly, without a wrapper that starts the synchronisation first.
const GfxBackend vk_table = {
    "vulkan",
    be_pool_init,
    be_pool_fini,
    be_pool_map_virtual,
    be_texture_register,
    be_sampler_register,
    be_texture_release,
    be_program_release,
    be_submit,
    be_submit_held,
    be_held_fill,
    be_fence_wait,
    vk_sync_fence_done,
    vk_sync_fence_queued,
    be_fence_wait_issued,
    be_present,
    be_finish,
    be_read_texels,
    be_write_texels,
    be_guest_written,
    be_guest_read,
    be_cpu_synced,
};
