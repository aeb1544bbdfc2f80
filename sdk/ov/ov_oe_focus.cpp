// Window focus as the game sees it, and the notification messages that tell it of a change. The
// game learns of focus changes only once its start-up logo is done; a loss from before then is
// reported when the logo finishes.
#include <atomic>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_oe.h"
#include "sdk/ov/ov_oe_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

constexpr u32 kRing = 32;
constexpr unsigned OE_MSG_FOCUS_STATE_CHANGED = 15;

std::atomic<int> focus_window{1};  // as the window thread last told: 1 in focus, 2 out of focus
std::atomic<int> focus_state{1};   // as reported to the game
std::atomic<int> assume_focus{-1};  // KZV_ASSUME_FOCUS read once: -1 not read yet
std::atomic<int> logo_done{0};
std::atomic<void (*)(void)> logo_pause{nullptr};  // test hook: runs between the logo's check and report

PlatMutex ring_lock;
PlatCond message_cv;
u32 messages[kRing] GUARDED_BY(ring_lock);
u32 written GUARDED_BY(ring_lock);  // free-running counts; slot = count mod 32
u32 taken GUARDED_BY(ring_lock);

// Queues a message; dropped when 32 are unread.
void push_locked(u32 message) REQUIRES(ring_lock) {
  if (written - taken < kRing) {
    messages[written % kRing] = message;
    ++written;
    plat_cond_broadcast(&message_cv);
  }
}

int assumed_focus() {
  int v = assume_focus.load(std::memory_order_acquire);
  if (v < 0) {
    const char *s = cfg_get("KZV_ASSUME_FOCUS");
    v = s && atoi(s) != 0 ? 1 : 0;  // any non-zero value assumes the focus
    int expect = -1;
    if (!assume_focus.compare_exchange_strong(expect, v, std::memory_order_acq_rel)) v = expect;
  }
  return v;
}

// Tells the game the window's focus as it is now. Under the ring's lock, so that of two reports
// racing, the one queued last carries the newer focus.
void report_focus() {
  plat_mutex_lock(&ring_lock);
  focus_state.store(focus_window.load());
  push_locked(OE_MSG_FOCUS_STATE_CHANGED);
  plat_mutex_unlock(&ring_lock);
}

// A loss from before the logo is reported now. The loss is not applied again: the window may
// have regained the focus since, and its own report must not be overtaken by a stale one.
void ov_oe_FinishStartupLogo(Cpu *) {
  rt_log("oe: the game finished its startup logo");
  logo_done.store(1);
  if (focus_window.load() != 1) {
    if (void (*pause)(void) = logo_pause.load()) pause();
    report_focus();
  }
}

void ov_oe_GetCurrentFocusState(Cpu *c) { ret_x(c, (u64)focus_state.load(std::memory_order_acquire)); }

// Blocks without a virtual core until a message is queued.
void ov_oe_PopNotificationMessage(Cpu *c) {
  int away = kern_core_away();
  plat_mutex_lock(&ring_lock);
  while (taken == written) plat_cond_wait(&message_cv, &ring_lock);
  u32 m = messages[taken % kRing];
  ++taken;
  plat_mutex_unlock(&ring_lock);
  kern_core_back(&away);
  ret_x(c, m);
}

}  // namespace

HOST_OVERRIDE(ov_sym::oe_FinishStartupLogo, ov_oe_FinishStartupLogo);
HOST_OVERRIDE(ov_sym::oe_GetCurrentFocusState, ov_oe_GetCurrentFocusState);
HOST_OVERRIDE(ov_sym::oe_PopNotificationMessage, ov_oe_PopNotificationMessage);

void oe_push_message(unsigned message) {
  plat_mutex_lock(&ring_lock);
  push_locked(message);
  plat_mutex_unlock(&ring_lock);
}

// The window's store and the logo's check (and the logo's store and this check) are sequentially
// consistent: one of the two always sees the other, so a change is never left unreported.
void oe_set_focus(int in_focus) {
  focus_window.store(in_focus || assumed_focus() ? 1 : 2);
  if (logo_done.load()) report_focus();
}

void oe_test_reset(void) {
  focus_window.store(1);
  focus_state.store(1);
  assume_focus.store(-1);
  logo_done.store(0);
  plat_mutex_lock(&ring_lock);
  written = taken = 0;
  plat_mutex_unlock(&ring_lock);
}

u32 oe_test_pending(void) {
  plat_mutex_lock(&ring_lock);
  u32 n = written - taken;
  plat_mutex_unlock(&ring_lock);
  return n;
}

void oe_test_logo_pause(void (*fn)(void)) { logo_pause.store(fn); }

int oe_test_focus_state(void) { return focus_state.load(); }
