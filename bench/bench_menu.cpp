// The in-game menu's CPU cost per present, with the back end's set-up and recording left out
// (a stand-in back end; the GPU work is the presenter's): an open menu frame at 720p and 2160p
// against a Dear ImGui frame with one empty window at the same size; a closed menu against an
// empty call; and the font atlas rebuilt for Latin, Japanese and Simplified Chinese menus.
// Counters: x_empty = open menu frame / empty-window frame; x_call = closed frame / empty call.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "core/base/cfg.h"
#include "platform/plat_clock.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu.h"
#include "ui/menu/menu_int.h"

namespace {

int up_ok(const MenuTarget *) { return 1; }
const MenuVkFake kFake{up_ok, nullptr, nullptr, nullptr};

MenuTarget target(u32 w, u32 h) {
  MenuTarget t{};
  t.sc_w = w;
  t.sc_h = h;
  t.format = VK_FORMAT_B8G8R8A8_UNORM;
  return t;
}

double empty_window_ns(u32 w, u32 h, int frames) {
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2((float)w, (float)h);
  unsigned char *px;
  int tw, th;
  io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
  const u64 t0 = plat_now_ns();
  for (int i = 0; i < frames; i++) {
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::Begin("empty");
    ImGui::End();
    ImGui::Render();
  }
  const double ns = (double)(plat_now_ns() - t0) / frames;
  ImGui::DestroyContext(ctx);
  return ns;
}

void BM_MenuOpenFrame(benchmark::State &state) {
  const u32 w = (u32)state.range(0), h = (u32)state.range(1);
  cfg_set("KZV_MENU_LANG", "en");
  menu_test_vk(&kFake);
  menu_test_game_version([] { return 180; });
  menu_test_reset();
  const MenuTarget t = target(w, h);
  menu_toggle();
  u64 frame = 1;
  const char *shot;
  menu_overlay_frame(frame++, &t, &shot);  // set-up
  const u64 t0 = plat_now_ns();
  for (auto _ : state) {
    benchmark::DoNotOptimize(menu_overlay_frame(frame++, &t, &shot));
    menu_overlay_draw(VK_NULL_HANDLE);
  }
  const double ns = (double)(plat_now_ns() - t0) / (double)state.iterations();
  menu_test_reset();
  menu_test_vk(nullptr);
  const double base = empty_window_ns(w, h, 200);
  state.counters["x_empty"] = ns / base;
  state.counters["share_16ms"] = ns / 16.67e6;
}
BENCHMARK(BM_MenuOpenFrame)->Args({1280, 720})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

__attribute__((noinline)) int empty_call(u64 frame, const MenuTarget *, const char **shot) {
  *shot = nullptr;
  benchmark::DoNotOptimize(frame);
  return 0;
}

void BM_MenuClosedFrame(benchmark::State &state) {
  cfg_set("KZV_PERF_OVERLAY", "off");
  menu_test_vk(&kFake);
  menu_test_reset();
  const MenuTarget t = target(1280, 720);
  const char *shot;
  u64 frame = 1;
  menu_overlay_frame(frame++, &t, &shot);
  const u64 t0 = plat_now_ns();
  for (auto _ : state) benchmark::DoNotOptimize(menu_overlay_frame(frame++, &t, &shot));
  const double ns = (double)(plat_now_ns() - t0) / (double)state.iterations();
  const int n = 1000000;
  const u64 t1 = plat_now_ns();
  for (int i = 0; i < n; i++) benchmark::DoNotOptimize(empty_call((u64)i, &t, &shot));
  const double call = (double)(plat_now_ns() - t1) / n;
  state.counters["x_call"] = ns / (call > 0.1 ? call : 0.1);
  menu_test_vk(nullptr);
}
BENCHMARK(BM_MenuClosedFrame);

void BM_MenuAtlas(benchmark::State &state) {
  static const char *const kLangs[] = {"en", "ja", "zh-Hans"};
  const char *lang = kLangs[state.range(0)];
  cfg_set("KZV_MENU_LANG", lang);
  ImGuiContext *ctx = ImGui::CreateContext();
  for (auto _ : state) {
    menu_look_fonts(1.0f);
    unsigned char *px;
    int w, h;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    benchmark::DoNotOptimize(px);
  }
  state.SetLabel(lang);
  ImGui::DestroyContext(ctx);
  cfg_set("KZV_MENU_LANG", "en");
}
BENCHMARK(BM_MenuAtlas)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
