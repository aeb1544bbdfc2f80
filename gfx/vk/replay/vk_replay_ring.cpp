// The replay ring: the game's threads put submissions, presents and texture registrations in, in
// order, each submission and present with its timeline value reserved at once; the "vk replay"
// thread takes them out in the same order and records, submits and presents them.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/replay/vk_backend_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

PlatMutex rl;
PlatCond rcv;
ReplayState rs;

u64 vk_replay_submit;
u32 vk_tex_reg_limit;

std::atomic<int (*)(void)> replay_core_away{kern_core_away};
std::atomic<void (*)(int *)> replay_core_back{kern_core_back};
std::atomic<int (*)(void)> replay_held_force{gfx_held_force};

const char *const dr_name[DR_N_] = {
    "pool_fini",     "map_virtual",     "texture_release (queued)",  "program_release",
    "finish",        "read_texels (writer fence)", "write_texels", "guest_read (writer fence)",
    "frame bound",   "queue full",      "check drain",
};

namespace {

// Settings read once; -1 until read.
std::atomic<int> g_hold_ms{-1};
std::atomic<int> g_reg_late{-1};
std::atomic<i64> g_delay_us{-1};

int hold_ms(void) {
  int v = g_hold_ms.load(std::memory_order_acquire);
  if (v < 0) {
    const char *s = cfg_get("KZV_QUEUE_HOLD_MS");
    v = s && *s ? atoi(s) : 3;
    if (v < 0) v = 0;
    g_hold_ms.store(v, std::memory_order_release);
  }
  return v;
}

u64 delay_us(void) {
  i64 v = g_delay_us.load(std::memory_order_acquire);
  if (v < 0) {
    const char *s = cfg_get("KZV_REPLAY_DELAY_US");
    v = s && *s ? (i64)strtoull(s, nullptr, 10) : 0;
    if (v < 0) v = 0;
    if (v) rt_log("vk: the replay waits %llu us before each submission (KZV_REPLAY_DELAY_US)", (unsigned long long)v);
    g_delay_us.store(v, std::memory_order_release);
  }
  return (u64)v;
}

int reg_queued_here(void) {
  const char *s = cfg_get("KZV_REG_QUEUED");
  return s && atoi(s) != 0;
}

// Slot lookups of registrations made after their submission are logged per frame by the texture
// code; that only means anything when registrations take effect at once and the replay lags.
int reg_late(void) {
  int v = g_reg_late.load(std::memory_order_acquire);
  if (v < 0) {
    const char *s = cfg_get("KZV_REG_LATE");
    v = s && atoi(s) >= 1 && !reg_queued_here() && replay_on();
    if (v) rt_log("vk: slot lookups of a registration made after their submission logged per frame (KZV_REG_LATE)");
    g_reg_late.store(v, std::memory_order_release);
  }
  return v;
}

void delay(u64 us) {
  if (!us) return;
  plat_sleep_ns(us * 1000);
}

// Waits for the held record's handles: past the hold time the front end's held queue work is let
// go, again and again, until the game's thread has filled the record.
void complete_held(ReplayItem &it) {
  Held *held = it.held;
  const u64 hold = (u64)hold_ms() * 1000000ull;
  plat_mutex_lock(&rl);
  rs.c.hd_items++;
  const u64 t0 = plat_now_ns();
  if (!held->ready) {
    rs.c.hd_waited++;
    int forced = 0;
    while (!held->ready) {
      const u64 el = plat_now_ns() - t0;
      if (el < hold) {
        (void)plat_cond_wait_ns(&rcv, &rl, hold - el);
        continue;
      }
      if (!forced) rs.c.hd_forced++;
      forced = 1;
      plat_mutex_unlock(&rl);
      (void)replay_force_held();
      plat_mutex_lock(&rl);
      // A force that let nothing go leaves the record to the game's thread: look again shortly
      // instead of spinning on the queue-order lock.
      if (!held->ready) (void)plat_cond_wait_ns(&rcv, &rl, 1000000);
    }
  }
  const u64 ns = plat_now_ns() - t0;
  rs.c.hd_ns += ns;
  if (ns > rs.c.hd_max_ns) rs.c.hd_max_ns = ns;
  it.h = held->h;
  it.n = held->n;
  if (held->submit_no > it.submit_no) it.submit_no = held->submit_no;
  plat_mutex_unlock(&rl);
  free(held);
  it.held = nullptr;
}

void replay_one(ReplayItem &it) {
  switch (it.kind) {
    case RI_SUBMIT: {
      delay(delay_us());
      __atomic_store_n(&vk_replay_submit, it.submit_no, __ATOMIC_RELEASE);
      __atomic_store_n(&vk_tex_reg_limit, it.reg_at, __ATOMIC_RELEASE);
      vk_hooks.tl_replay(it.value, 0);
      const u64 fence = submit_sync(it.h, it.n);
      vk_hooks.tl_replay(it.value, 1);
      __atomic_store_n(&vk_tex_reg_limit, 0u, __ATOMIC_RELEASE);
      if (fence != it.value)
        rt_fatal("vk: replayed submission signalled %llu, queued as %llu", (unsigned long long)fence,
                 (unsigned long long)it.value);
      free(it.h);
      break;
    }
    case RI_PRESENT: {
      replay_core_place();
      const u64 number = __atomic_add_fetch(&gfx_counters.frames, 1, __ATOMIC_SEQ_CST);
      present_image(it.tex, it.has_crop ? it.crop : nullptr, it.at, it.queued, number, it.value);
      free((void *)it.tex);
      vk_hooks.tl_present(it.value, number);
      break;
    }
    case RI_RELEASE:
      vk_present_drain();
      vk_hooks.texture_release((tex_t *)it.tex);
      free((void *)it.tex);
      break;
    case RI_TEXREG:
      vk_hooks.texture_register(it.id, (tex_t *)it.tex, (const view_t *)it.reg);
      free((void *)it.tex);
      free(it.reg);
      break;
    case RI_SAMPREG:
      vk_hooks.sampler_register(it.id, (const samp_par *)it.reg);
      free(it.reg);
      break;
    default:
      rt_fatal("vk: replay item of unknown kind %d", it.kind);
  }
}

void replay_main(void *) {
  vk_hooks.perf_replay_thread();
  (void)delay_us();
  for (;;) {
    plat_mutex_lock(&rl);
    const u64 idle0 = plat_now_ns();
    while (rs.rq_n == 0) plat_cond_wait(&rcv, &rl);
    ReplayItem it = rs.rq[rs.rq_head];
    rs.rq_head = (rs.rq_head + 1) % RQ_CAP;
    rs.rq_n--;
    rs.r_busy = 1;
    plat_cond_broadcast(&rcv);
    plat_mutex_unlock(&rl);

    const int tl = vk_hooks.tl_on();
    const u64 t0 = plat_now_ns();
    // Idle time is reported as kind -1, each item's handling time under its kind.
    if (tl) vk_hooks.tl_replay_time(-1, t0 - idle0);
    if (it.held) complete_held(it);
    replay_one(it);
    if (tl) vk_hooks.tl_replay_time(it.kind, plat_now_ns() - t0);

    plat_mutex_lock(&rl);
    if (it.kind == RI_PRESENT) rs.r_presents_done++;
    if (it.kind == RI_SUBMIT) rs.r_submit_done = it.submit_no;
    rs.r_busy = 0;
    plat_cond_broadcast(&rcv);
    plat_mutex_unlock(&rl);
  }
}

}  // namespace

int replay_force_held(void) { return replay_held_force.load(std::memory_order_acquire)(); }

void replay_count_call(int reason) {
  rs.c.dr_calls[reason]++;
  rs.c.dr_tcalls[reason]++;
}

void replay_count_wait(int reason, u64 ns) {
  rs.c.dr_waits[reason]++;
  rs.c.dr_twaits[reason]++;
  rs.c.dr_ns[reason] += ns;
  rs.c.dr_tns[reason] += ns;
}

u64 replay_enqueue(const ReplayItem &item) {
  plat_mutex_lock(&rl);
  if (!rs.r_started) {
    if (!plat_thread_spawn(replay_main, nullptr, "vk replay", 0)) {
      plat_mutex_unlock(&rl);
      rt_fatal("vk: cannot start the replay thread");
    }
    rs.r_started = 1;
  }
  if (rs.rq_n == RQ_CAP) {
    replay_count_call(DR_QUEUE_FULL);
    const u64 t0 = plat_now_ns();
    // The core is given up and taken back with rl released: a guest thread that owns the core
    // this thread needs may itself be waiting for rl. Taking the core back can take time, so the
    // ring may be full again by then.
    while (rs.rq_n == RQ_CAP) {
      plat_mutex_unlock(&rl);
      int away = replay_core_away.load(std::memory_order_acquire)();
      plat_mutex_lock(&rl);
      while (rs.rq_n == RQ_CAP) plat_cond_wait(&rcv, &rl);
      plat_mutex_unlock(&rl);
      replay_core_back.load(std::memory_order_acquire)(&away);
      plat_mutex_lock(&rl);
    }
    replay_count_wait(DR_QUEUE_FULL, plat_now_ns() - t0);
  }
  ReplayItem it = item;
  if (it.kind == RI_SUBMIT || it.kind == RI_PRESENT) {
    it.value = vk_sync_reserve();
    if (it.kind == RI_SUBMIT && reg_late()) it.reg_at = vk_hooks.texture_reg_serial();
    vk_hooks.tl_sub(it.value);
  } else {
    it.value = 0;
  }
  rs.rq[(rs.rq_head + rs.rq_n) % RQ_CAP] = it;
  rs.rq_n++;
  plat_cond_broadcast(&rcv);
  const u64 value = it.value;
  plat_mutex_unlock(&rl);
  return value;
}

void replay_drain(int reason) {
  if (!replay_on()) return;
  const int let_go = replay_force_held();
  plat_mutex_lock(&rl);
  rs.c.hd_drains += (u64)let_go;
  replay_count_call(reason);
  if (rs.rq_n || rs.r_busy) {
    const u64 t0 = perf_begin();
    // As in a full ring: the core goes and comes back with rl released, then the queue is
    // looked at again.
    while (rs.rq_n || rs.r_busy) {
      plat_mutex_unlock(&rl);
      int away = replay_core_away.load(std::memory_order_acquire)();
      plat_mutex_lock(&rl);
      while (rs.rq_n || rs.r_busy) plat_cond_wait(&rcv, &rl);
      plat_mutex_unlock(&rl);
      replay_core_back.load(std::memory_order_acquire)(&away);
      plat_mutex_lock(&rl);
    }
    replay_count_wait(reason, plat_now_ns() - t0);
    plat_mutex_unlock(&rl);
    perf_end(PERF_DRAIN, t0);
    return;
  }
  plat_mutex_unlock(&rl);
}

u64 vk_be_replayed_submits(void) {
  if (!replay_on()) return qgx_submit_count();
  plat_mutex_lock_shared(&rl);
  const u64 v = rs.r_submit_done;
  plat_mutex_unlock_shared(&rl);
  return v;
}

void vk_replay_test_reset(void) {
  g_hold_ms.store(-1);
  g_reg_late.store(-1);
  g_delay_us.store(-1);
  vk_present_test_reset();
  vk_be_table_test_reset();
  vk_replay_async_test_reset();
  vk_replay_check_test_reset();
  plat_mutex_lock(&rl);
  rs.c = ReplayCounters{};
  rs.game_frames = 0;
  rs.final_logged = 0;
  plat_mutex_unlock(&rl);
}

int vk_replay_thread_started(void) {
  plat_mutex_lock(&rl);
  const int v = rs.r_started;
  plat_mutex_unlock(&rl);
  return v;
}

ReplayCounters vk_replay_counters(void) {
  plat_mutex_lock(&rl);
  const ReplayCounters c = rs.c;
  plat_mutex_unlock(&rl);
  return c;
}
