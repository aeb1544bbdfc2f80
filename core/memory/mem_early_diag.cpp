// Diagnostic events of the early-read watch: waits skipped by a dry run, and fills or write-backs
// of pages while the GPU work that writes them is still in flight. Held until the next frame's
// report, a bounded number of each kind.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/memory/mem_early_int.h"

namespace {

// Events come in through mem_early_ev_note, which counts each one and keeps a detailed copy in V
// while there is room. mem_early_ev_log empties the buffer and mem_early_ev_counts resets the
// totals, independently of each other, so a total can exceed the lines logged. V.lock guards
// everything in V; the frame hook is a separate atomic, called on the thread that notes the event.
constexpr int kMaxEvents = 64;
// Checked against taken, which is never reset, so this caps a kind over the whole run: after 133
// kept events, further ones are only counted.
constexpr i64 kMaxPerKind = 133;
const char *const kEventName[3] = {"wait skipped", "fill while its writer runs", "write-back while its writer runs"};

struct Event {
  int kind;
  u64 frame, addr, w, done, pc;
  u64 lr[4];  // guest return addresses, when the kernel provides them
  u8 b[16];
};

struct Events {
  PlatMutex lock;
  Event ev[kMaxEvents] GUARDED_BY(lock);
  int nev GUARDED_BY(lock);
  i64 cnt[3] GUARDED_BY(lock);
  i64 taken[3] GUARDED_BY(lock);
};
Events V;
std::atomic<MemGuestFrames> g_frames{nullptr};

const char *describe(u64 a, char *buf, size_t n) {
  if (a == 0) return "-";
  return ldr_describe(a, buf, n);
}

}  // namespace

void mem_early_set_guest_frames(MemGuestFrames fn) { g_frames.store(fn, std::memory_order_release); }

// Runs with M.frz_lock held, so V.lock nests inside it: nothing called under V.lock may take the
// page lock.
void mem_early_filled_locked(u64 a, int access) {
  if (!mem_early_diag_on() || !mem_early_inflight(a & ~(MEM_PAGE - 1), MEM_PAGE, 0)) return;
  mem_early_ev_note(EV_FILL_IN_FLIGHT, a, 0, 0, access ? plat_fault_pc : 0);
}

void mem_early_wb_check(u64 a, u64 n, u64 f) {
  if (n == 0 || !mem_early_diag_on() || !mem_early_inflight(a, n, f)) return;
  mem_early_ev_note(EV_WRITEBACK_IN_FLIGHT, a, f, 0, 0);
}

void mem_early_ev_note(int kind, u64 addr, u64 w, u64 done, u64 pc) {
  if (kind < 0 || kind > 2) return;
  plat_mutex_lock(&V.lock);
  // Counted before the room check, so an event that is dropped still shows in the totals.
  V.cnt[kind]++;
  if (V.nev < kMaxEvents && V.taken[kind] < kMaxPerKind) {
    V.taken[kind]++;
    Event &e = V.ev[V.nev++];
    e = {};
    e.kind = kind;
    e.frame = mem_early_frame_now();
    e.addr = addr;
    e.w = w;
    e.done = done;
    e.pc = pc;
    // The bytes start at the address rounded down to 16: 0x1238 is shown from 0x1230. A failed
    // read leaves zeros.
    if (!plat_mem_peek(e.b, addr & ~15ull, 16)) memset(e.b, 0, sizeof e.b);
    if (MemGuestFrames frames = g_frames.load(std::memory_order_acquire)) (void)frames(e.lr, 4);
  }
  plat_mutex_unlock(&V.lock);
}

void mem_early_ev_log(void) {
  // Copied out so that address lookup and logging run without V.lock and do not hold up threads
  // noting events.
  Event held[kMaxEvents];
  plat_mutex_lock(&V.lock);
  int n = V.nev;
  for (int i = 0; i < n; ++i) held[i] = V.ev[i];
  V.nev = 0;
  plat_mutex_unlock(&V.lock);
  u64 base = (u64)plat_exe_base();
  for (int i = 0; i < n; ++i) {
    const Event &e = held[i];
    // One buffer per return address, as all four strings are still in use when the line is
    // formatted.
    char d[4][128];
    const u8 *b = e.b;
    rt_log("mem: early %s at frame %llu: %#llx, writer %llu (GPU at %llu), by exe+%#llx, guest %s < %s < %s < %s; bytes "
           "%02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x",
           kEventName[e.kind], (unsigned long long)e.frame, (unsigned long long)e.addr, (unsigned long long)e.w,
           (unsigned long long)e.done, (unsigned long long)(e.pc ? e.pc - base : 0), describe(e.lr[0], d[0], sizeof d[0]),
           describe(e.lr[1], d[1], sizeof d[1]), describe(e.lr[2], d[2], sizeof d[2]), describe(e.lr[3], d[3], sizeof d[3]), b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  }
}

void mem_early_ev_counts(char *b, size_t n) {
  plat_mutex_lock(&V.lock);
  snprintf(b, n, "%s %lld, %s %lld, %s %lld", kEventName[0], (long long)V.cnt[0], kEventName[1], (long long)V.cnt[1], kEventName[2],
           (long long)V.cnt[2]);
  V.cnt[0] = V.cnt[1] = V.cnt[2] = 0;
  plat_mutex_unlock(&V.lock);
}
