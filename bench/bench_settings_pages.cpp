// The CPU cost of laying out the Advanced and Controls settings pages (rows only, no GPU), at
// 720p and 2160p scales, beside a frame with one empty window. Counter: page_over_empty, and the
// page frame's share of a 16.67 ms frame (share_of_60hz).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>

#include "ui/menu/look/menu_look.h"
#include "ui/menu/tabs/settings_tabs_int.h"

namespace {

struct Ctx {
  ImGuiContext *ctx;
  explicit Ctx(float h) {
    ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(h * 16 / 9, h);
    io.DeltaTime = 1.0f / 60;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    unsigned char *px;
    int w, hh;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &hh);
  }
  ~Ctx() { ImGui::DestroyContext(ctx); }
};

template <class F>
double frame(F body) {
  const auto t0 = std::chrono::steady_clock::now();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
  body();
  ImGui::End();
  ImGui::Render();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SettingsPage(benchmark::State &state) {
  const int tab = (int)state.range(0);
  const float h = (float)state.range(1);
  Ctx c(h);
  const float s = menu_look_scale((uint32_t)h);
  settings_select(tab);
  double page = 0, empty = 0;
  int64_t n = 0;
  for (auto _ : state) {
    page += frame([&] { settings_page(s, 0); });
    state.PauseTiming();
    empty += frame([] {});
    state.ResumeTiming();
    n++;
  }
  state.counters["page_over_empty"] = empty > 0 ? page / empty : 0;
  state.counters["share_of_60hz"] = n ? page / (double)n / (1.0 / 60) : 0;
}

BENCHMARK(BM_SettingsPage)
    ->ArgNames({"tab", "lines"})
    ->Args({TAB_ADVANCED, 720})
    ->Args({TAB_ADVANCED, 2160})
    ->Args({TAB_CONTROLS, 720})
    ->Args({TAB_CONTROLS, 2160})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
