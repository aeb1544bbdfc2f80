// The menu's open state and the queue of window events for the present thread.
#include <cstring>

#include "core/base/host.h"
#include "input/input_players.h"
#include "ui/menu/menu_int.h"

// Keeps the open state and hands window events over to the present thread. menu_set_open and
// menu_toggle change g_open under open_lock and raise g_reset, which makes the next open frame
// drop old input. The event functions queue through push, and menu_events_take empties the queue
// under ev_lock.
std::atomic<int> g_open{0}, g_reset{0}, g_failed{0};

namespace {

PlatMutex open_lock;
PlatMutex ev_lock;
Ev ev_q[EV_MAX] GUARDED_BY(ev_lock);
int ev_n GUARDED_BY(ev_lock) = 0;

// Events are dropped while the menu is closed or the queue is full. A move replaces the last entry
// only if that is a move too, which keeps the order around clicks: moves A and B, a click, then
// move C leave B, click, C.
void push(const Ev &e, bool coalesce) {
  if (!g_open.load(std::memory_order_acquire)) return;
  plat_mutex_lock(&ev_lock);
  if (coalesce && ev_n > 0 && ev_q[ev_n - 1].type == EV_POS)
    ev_q[ev_n - 1] = e;
  else if (ev_n < EV_MAX)
    ev_q[ev_n++] = e;
  plat_mutex_unlock(&ev_lock);
}

}  // namespace

void menu_set_open(int open) {
  plat_mutex_lock(&open_lock);
  if (g_open.load(std::memory_order_relaxed) != open) {
    g_open.store(open, std::memory_order_release);
    g_reset.store(1, std::memory_order_release);
    input_menu(open);
    rt_log("menu: %s", open ? "open" : "closed");
  }
  plat_mutex_unlock(&open_lock);
}

int menu_is_open(void) { return g_open.load(std::memory_order_acquire); }

void menu_toggle(void) {
  if (g_failed.load(std::memory_order_acquire)) return;
  plat_mutex_lock(&open_lock);
  // Worked out under the lock, so two toggles at once flip the state twice.
  const int open = !g_open.load(std::memory_order_relaxed);
  g_open.store(open, std::memory_order_release);
  g_reset.store(1, std::memory_order_release);
  input_menu(open);
  rt_log("menu: %s", open ? "open" : "closed");
  plat_mutex_unlock(&open_lock);
}

void menu_event_key(int key, int down) { push(Ev{EV_KEY, key, down != 0, 0, 0}, false); }
void menu_event_mouse_pos(float x, float y) { push(Ev{EV_POS, 0, 0, x, y}, true); }
void menu_event_mouse_button(int button, int down) { push(Ev{EV_BUTTON, button, down != 0, 0, 0}, false); }
void menu_event_wheel(float dx, float dy) { push(Ev{EV_WHEEL, 0, 0, dx, dy}, false); }
void menu_event_focus(int focused) { push(Ev{EV_FOCUS, focused != 0, 0, 0, 0}, false); }

// out needs room for EV_MAX events.
int menu_events_take(Ev *out) {
  plat_mutex_lock(&ev_lock);
  const int n = ev_n;
  memcpy(out, ev_q, sizeof(Ev) * (size_t)n);
  ev_n = 0;
  plat_mutex_unlock(&ev_lock);
  return n;
}
