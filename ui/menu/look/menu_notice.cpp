// The notice line: a short message at the top of the picture that any thread may post and that
// the menu draws, open or closed, until it expires.
#include <atomic>
#include <cstdio>

#include "platform/plat_clock.h"
#include "platform/plat_thread.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/look/menu_look_int.h"

namespace {

PlatMutex g_lock;
char g_text[256] GUARDED_BY(g_lock);
// The clock time in nanoseconds at which the notice expires; 0 until the first one is posted.
std::atomic<u64> g_until{0};
std::atomic<u64 (*)(void)> g_clock{nullptr};

u64 now_ns(void) {
  auto fn = g_clock.load(std::memory_order_relaxed);
  return fn ? fn() : plat_now_ns();
}

}  // namespace

void menu_notice(const char *text, int seconds) {
  plat_mutex_lock(&g_lock);
  snprintf(g_text, sizeof g_text, "%s", text ? text : "");
  plat_mutex_unlock(&g_lock);
  // Zero or negative seconds put the deadline at the current time, which menu_notice_shown already
  // counts as expired.
  const u64 s = seconds > 0 ? (u64)seconds : 0;
  // Stored after the text, with release order: a thread that reads this deadline then copies this
  // text or a later one.
  g_until.store(now_ns() + s * 1000000000ull, std::memory_order_release);
}

bool menu_notice_shown(void) {
  const u64 until = g_until.load(std::memory_order_acquire);
  return until != 0 && until > now_ns();
}

void menu_notice_draw(float width, float scale) {
  if (!menu_notice_shown()) return;
  // A private copy keeps the lock from being held while the text is measured and drawn.
  char text[256];
  plat_mutex_lock(&g_lock);
  snprintf(text, sizeof text, "%s", g_text);
  plat_mutex_unlock(&g_lock);
  ImDrawList *dl = ImGui::GetForegroundDrawList();
  const ImVec2 size = ImGui::CalcTextSize(text);
  // The box is 16 * scale wider than its text, hence the 8 * scale step left: width 1920, text 304
  // and scale 1 give a box from 800 to 1120.
  const float x = (width - size.x) / 2 - 8 * scale, y = 12 * scale;
  dl->AddRectFilled(ImVec2(x, y), ImVec2(x + size.x + 16 * scale, y + size.y + 16 * scale), 0xB4000000, 4 * scale);
  dl->AddText(ImVec2(x + 8 * scale, y + 8 * scale), 0xF5FFFFFF, text);
}

void menu_notice_test_clock(u64 (*now)(void)) { g_clock.store(now, std::memory_order_relaxed); }

void menu_notice_test_text(char *out, size_t cap) {
  plat_mutex_lock(&g_lock);
  snprintf(out, cap, "%s", g_text);
  plat_mutex_unlock(&g_lock);
}
