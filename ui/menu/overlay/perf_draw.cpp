// The overlay at the top right of the picture: the compact frame-rate line, or the full window
// with the machine's load, the frame times, the render thread's timings and the picture's sizes.
#include <imgui.h>
#include <imgui_internal.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/diag/perfmon.h"
#include "core/diag/perfmon_int.h"
#include "gfx/present/dlss/vk_dlss.h"
#include "gfx/present/sc/gfx_present.h"
#include "sdk/fs/romfs.h"
#include "ui/menu/menu.h"
#include "ui/menu/menu_int.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/settings_tabs.h"
#include "ui/menu/overlay/perf_overlay.h"
#include "ui/menu/overlay/perf_overlay_int.h"
#include "ui/text/ui_text.h"

#pragma clang diagnostic ignored "-Wformat-nonliteral"  // number formats come from the text tables

namespace {

// Keeps the overlay's mode and its two displays in step with the setting. perf_tick, called at
// each present, rereads the mode when the settings' version changes and feeds the present time
// into g_line. perf_draw then shows what the mode picks: draw_fps prints the texts stored in
// g_line, while draw_full lays out a fresh statistics snapshot through perf_column and perf_cell.
// The state is plain globals with no lock, so ticking and drawing belong on one thread.
int g_perf_mode;
// Wider than the u32 version so that -1 matches no real version and the first perf_tick reads the
// setting, even at version 0.
i64 g_perf_ver = -1;
int g_gpu_given;
PerfLine g_line;

struct PerfCol {
  UiTextId fmt;
  // A wide value to expect, formatted just to measure the column and not shown.
  float sample;
};

const ImVec4 kGreen(0.55f, 0.83f, 0.31f, 1), kBlue(0.18f, 0.59f, 0.80f, 1), kPink(0.80f, 0.45f, 0.70f, 1),
    kWhite(0.95f, 0.95f, 0.95f, 1), kAmber(0.93f, 0.76f, 0.33f, 1), kLightBlue(0.62f, 0.70f, 0.95f, 1);

// A setting that is absent counts as off, but any text other than "off" counts as chosen, even
// when DLSS is not generating frames yet.
int framegen_on(void) {
  const char *fg = cfg_value("KZV_FRAMEGEN");
  return vk_dlssg_running() || (fg && strcmp(fg, "off") != 0);
}

// Names the GPU to the statistics component once: its name, LUID, PCI bus and video memory.
void perf_gpu_once(const MenuTarget *t) {
  // Returning before the latch is set leaves a missing device to be tried again at the next switch
  // into the full mode.
  if (g_gpu_given || !t || !t->phys) return;
  g_gpu_given = 1;
  u32 n = 0;
  int pci = 0;
  // The first call asks for the count alone, the second fills the array. If either fails, or the
  // allocation does, pci stays 0 and the bus is reported as -1.
  if (vkEnumerateDeviceExtensionProperties(t->phys, nullptr, &n, nullptr) == VK_SUCCESS && n) {
    VkExtensionProperties *ext = (VkExtensionProperties *)calloc(n, sizeof *ext);
    if (ext && vkEnumerateDeviceExtensionProperties(t->phys, nullptr, &n, ext) == VK_SUCCESS)
      for (u32 i = 0; i < n; i++)
        if (strcmp(ext[i].extensionName, "VK_EXT_pci_bus_info") == 0) pci = 1;
    free(ext);
  }
  VkPhysicalDevicePCIBusInfoPropertiesEXT bus{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT};
  VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
  // Vulkan allows this structure in the chain only when the device offers the extension, so
  // without it the chain ends at id.
  if (pci) id.pNext = &bus;
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &id;
  vkGetPhysicalDeviceProperties2(t->phys, &p2);
  VkPhysicalDeviceMemoryProperties mem;
  vkGetPhysicalDeviceMemoryProperties(t->phys, &mem);
  u64 vram = 0;
  // A card can have several device-local heaps, so their sizes are added. The shift by 20 below
  // turns bytes into MiB: 8589934592 becomes 8192.
  for (u32 i = 0; i < mem.memoryHeapCount; i++)
    if (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) vram += mem.memoryHeaps[i].size;
  // The name and the LUID point into locals of this function, so they are valid for the length of
  // this call.
  perfmon_set_gpu(p2.properties.deviceName, id.deviceLUIDValid ? id.deviceLUID : nullptr,
                  pci ? (int)bus.pciBus : -1, (float)(vram >> 20));
}

// The text behind fmt has to take exactly one floating-point argument, because the compiler cannot
// check a format from the tables.
void fmt_text(char *out, size_t n, UiTextId fmt, float v) { snprintf(out, n, menu_text(fmt), (double)v); }

}  // namespace

// Fixes a column at the widest of min_w, the placeholder, the samples and the labels, so the
// window does not change width as the numbers change. Call it in column order and after the font
// scale is set, since the measuring uses the current font size. labels may be null when nl is 0.
void perf_column(const char *id, const PerfCol *cols, int n, const UiTextId *labels, int nl, float min_w) {
  float w = min_w;
  auto fit = [&](const char *t) {
    const float x = ImGui::CalcTextSize(t).x;
    if (x > w) w = x;
  };
  fit(menu_text(UI_MENU_OV_NONE));
  char buf[64];
  for (int i = 0; i < n; i++) {
    fmt_text(buf, sizeof buf, cols[i].fmt, cols[i].sample);
    fit(buf);
  }
  for (int i = 0; i < nl; i++) fit(menu_text(labels[i]));
  ImGui::TableSetupColumn(id, ImGuiTableColumnFlags_WidthFixed, w);
}

// Fills the next table cell, right-aligned. A negative value means no reading and gives the greyed
// placeholder, while 0 is printed as a number.
void perf_cell(UiTextId fmt, float v) {
  ImGui::TableNextColumn();
  char buf[64];
  const bool none = v < 0;
  if (none)
    snprintf(buf, sizeof buf, "%s", menu_text(UI_MENU_OV_NONE));
  else
    fmt_text(buf, sizeof buf, fmt, v);
  const float w = ImGui::CalcTextSize(buf).x;
  // Moves the cursor by the space left over: with 60 pixels in the cell and a text of 42, it goes
  // 18 to the right.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetColumnWidth() - w);
  if (none)
    ImGui::TextDisabled("%s", buf);
  else
    ImGui::TextUnformatted(buf);
}

PerfLine *perf_line(void) { return &g_line; }
int perf_mode(void) { return g_perf_mode; }

void perf_tick(u64 now, u64 frame, const MenuTarget *t) {
  const u32 ver = cfg_version();
  // The version check spares looking up and comparing the setting's text at every present.
  if ((i64)ver != g_perf_ver) {
    g_perf_ver = ver;
    const int mode = perf_mode_of(cfg_value("KZV_PERF_OVERLAY"));
    if (mode != g_perf_mode) {
      // With last_ns at 0 the next perf_line_step restarts its window and just notes the time, so
      // the pause before the change is not counted as a frame. The empty texts keep draw_fps
      // silent until a window is full. The ring needs no clearing because count limits what is
      // read.
      g_line.last_ns = 0;
      g_line.text[0] = g_line.pct1[0] = g_line.pct01[0] = g_line.ms[0] = 0;
      g_line.count = g_line.head = 0;
      // The count that gathered before the change is taken and dropped below, so it cannot inflate
      // the first window.
      g_line.dlssg = 0;
      (void)vk_dlssg_take_presented();
      if (mode == 2) perf_gpu_once(t);
      perfmon_mode(mode);
    }
    g_perf_mode = mode;
  }
  if (g_perf_mode == 0) return;
  // Read once, so that the count and the flag handed to perf_line_step agree within one present.
  const u32 running = vk_dlssg_running();
  perf_line_step(&g_line, now, frame, running ? vk_dlssg_take_presented() : 0, running != 0, framegen_on());
}

// g_gpu_given is left as it is, so the GPU is not named a second time after a reset.
void perf_test_reset(void) {
  g_line = PerfLine{};
  g_perf_mode = 0;
  g_perf_ver = -1;
}

namespace {

void draw_fps(float scale) {
  const PerfLine &p = g_line;
  if (!p.text[0]) return;
  // With the menu open the line goes to the background list, where the menu's windows cover it.
  ImDrawList *dl = menu_is_open() ? ImGui::GetBackgroundDrawList() : ImGui::GetForegroundDrawList();
  const float fs = 14.5f * scale, gap = 8 * scale;
  ImFont *font = ImGui::GetFont();
  const char *items[4] = {p.text, p.pct1, p.pct01, p.ms};
  const ImU32 cols[4] = {0xFFFFFFFF, 0xE1F5E1D2, 0xC8EBCDB4, 0xE6D7B9A0};
  float w = 0, h = fs;
  int shown = 0;
  // Measures first, because the box is anchored at the right and must be filled before the text.
  // Empty items take no gap: at scale 1, widths of 60, 40 and 40 give 156, and the box adds 9 on
  // either side for 174.
  for (const char *t : items)
    if (t[0]) {
      w += font->CalcTextSizeA(fs, FLT_MAX, 0, t).x + (shown ? gap : 0);
      shown++;
    }
  const float width = ImGui::GetIO().DisplaySize.x;
  const float x1 = width - 12 * scale, y0 = 10 * scale;
  const float x0 = x1 - w - 18 * scale;
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + h + 10 * scale), 0xD218100C, 4 * scale);
  float x = x0 + 9 * scale;
  for (int i = 0; i < 4; i++) {
    if (!items[i][0]) continue;
    dl->AddText(font, fs, ImVec2(x, y0 + 5 * scale), cols[i], items[i]);
    x += font->CalcTextSizeA(fs, FLT_MAX, 0, items[i]).x + gap;
  }
}

// Starts a row and fills its first column, so the perf_cell calls that follow land in the columns
// to the right.
void label(const ImVec4 &c, UiTextId id) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextColored(c, "%s", menu_text(id));
}

// Builds the full window from one snapshot, so its figures belong together. t is read without a
// check and must not be null.
void draw_full(const MenuTarget *t, float scale) {
  PerfStats st;
  if (const u64 fake = menu_test_now())
    perfmon_snapshot_at(&st, fake);
  else
    perfmon_snapshot(&st);
  const bool fg = framegen_on() != 0;
  // The pivot (1, 0) pins the top right corner, so the window grows to the left and down. At a
  // width of 1920 and scale 1 the right edge stays at 1908.
  ImGui::SetNextWindowPos(ImVec2((float)t->sc_w - 12 * scale, 12 * scale), ImGuiCond_Always, ImVec2(1, 0));
  ImGui::SetNextWindowBgAlpha(0.6f);
  const ImGuiWindowFlags wf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                              ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  // Dear ImGui wants End even after Begin returns false, unlike BeginTable, whose EndTable is
  // called only on success.
  if (!ImGui::Begin("##perf", nullptr, wf)) {
    ImGui::End();
    return;
  }
  if (menu_is_open())
    ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
  else
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // Must come before the tables, whose column widths are measured at this scale.
  ImGui::SetWindowFontScale(0.72f);

  if (ImGui::BeginTable("##perft", 4)) {
    char fgs[64];
    // Under frame generation the last row's first cell holds two rates, so a sample of that text
    // sets the least width of the column.
    snprintf(fgs, sizeof fgs, menu_text(UI_PERF_LINE_FPS_FG), 888.0, 888.0);
    const UiTextId l0[] = {UI_MENU_OV_GPU, UI_MENU_OV_VRAM, UI_MENU_OV_CPU, UI_MENU_OV_RAM};
    const PerfCol c0[] = {{UI_MENU_OV_FPS, 888}};
    perf_column("##c0", c0, 1, l0, 4, fg ? ImGui::CalcTextSize(fgs).x : 0);
    // The samples cover the formats printed in this column by the rows below. A row with a new
    // format needs its sample here too, or its text may not fit.
    const PerfCol c1[] = {{UI_MENU_OV_FMT_PCT, 100}, {UI_MENU_OV_FMT_GB, 888.8f}, {UI_MENU_OV_FRAME_MS, 888.8f}};
    perf_column("##c1", c1, 3, nullptr, 0, 0);
    const PerfCol c2[] = {{UI_MENU_OV_FMT_TEMP, 188}, {UI_MENU_OV_FMT_GB_OF, 888.8f}, {UI_MENU_OV_MAX_MS, 8888.8f}};
    perf_column("##c2", c2, 3, nullptr, 0, 0);
    const PerfCol c3[] = {{UI_MENU_OV_FMT_POWER, 888},
                          {UI_MENU_OV_FMT_MHZ, 8888},
                          {UI_MENU_OV_GAME_PCT, 100},
                          {UI_MENU_OV_GAME_GB, 888.8f}};
    perf_column("##c3", c3, 4, nullptr, 0, 0);
    // Negative readings pass through, so perf_cell still shows the placeholder. 12288 MB becomes
    // 12.
    auto gb = [](float mb) { return mb < 0 ? mb : mb / 1024; };
    label(kGreen, UI_MENU_OV_GPU);
    perf_cell(UI_MENU_OV_FMT_PCT, st.gpu_pct);
    perf_cell(UI_MENU_OV_FMT_TEMP, st.gpu_temp_c);
    perf_cell(UI_MENU_OV_FMT_POWER, st.gpu_power_w);
    label(kGreen, UI_MENU_OV_VRAM);
    perf_cell(UI_MENU_OV_FMT_GB, gb(st.vram_used_mb));
    perf_cell(UI_MENU_OV_FMT_GB_OF, gb(st.vram_total_mb));
    perf_cell(UI_MENU_OV_FMT_MHZ, st.gpu_clock_mhz);
    label(kBlue, UI_MENU_OV_CPU);
    perf_cell(UI_MENU_OV_FMT_PCT, st.cpu_total_pct);
    perf_cell(UI_MENU_OV_FMT_TEMP, st.cpu_temp_c);
    perf_cell(UI_MENU_OV_GAME_PCT, st.cpu_game_pct);
    label(kPink, UI_MENU_OV_RAM);
    perf_cell(UI_MENU_OV_FMT_GB, gb(st.ram_used_mb));
    perf_cell(UI_MENU_OV_FMT_GB_OF, gb(st.ram_total_mb));
    perf_cell(UI_MENU_OV_GAME_GB, gb(st.ram_game_mb));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    char rate[64];
    // fg_shown is 0 until perf_line_step has closed its first window, and until then the
    // statistics' own rate is printed.
    if (fg && g_line.fg_shown > 0)
      snprintf(rate, sizeof rate, menu_text(UI_PERF_LINE_FPS_FG), g_line.fg_game, g_line.fg_shown);
    else
      snprintf(rate, sizeof rate, menu_text(UI_MENU_OV_FPS), (double)st.fps);
    ImGui::TextColored(kWhite, "%s", rate);
    perf_cell(UI_MENU_OV_FRAME_MS, st.frame_ms_avg);
    perf_cell(UI_MENU_OV_MAX_MS, st.frame_ms_max);
    ImGui::EndTable();
  }

  // The floor of 50 ms keeps the graph's scale steady for ordinary frames. A worst frame of 80 ms
  // raises the top to 80.
  const float top = st.frame_ms_max > 50 ? st.frame_ms_max : 50;
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  // Just the width is put back afterwards. The height the graph adds has to stay, or the window
  // would size itself without it.
  const ImVec2 keep = w->DC.CursorMaxPos;
  ImGui::PlotLines("##ft", st.frame_ms, 120, 0, nullptr, 0, top, ImVec2(ImGui::GetContentRegionAvail().x, 48 * scale));
  w->DC.CursorMaxPos.x = keep.x;  // the graph does not widen the window

  if (ImGui::BeginTable("##perfw", 2)) {
    ImGui::TableSetupColumn("##w0", ImGuiTableColumnFlags_WidthStretch);
    const PerfCol cw[] = {{UI_MENU_OV_FMT_MS, 888.88f}, {UI_MENU_OV_PER_FRAME, 888.8f}, {UI_MENU_OV_PER_MIN, 8888}};
    perf_column("##w1", cw, 3, nullptr, 0, 0);
    // Each row carries its own format, which must be among the samples in cw above.
    const struct {
      ImVec4 c;
      UiTextId l, f;
      float v;
    } rows[] = {{kAmber, UI_MENU_OV_REPLAY, UI_MENU_OV_FMT_MS, st.replay_ms},
                {kAmber, UI_MENU_OV_GPU_TIME, UI_MENU_OV_FMT_MS, st.gpu_ms},
                {kAmber, UI_MENU_OV_PIPE_WAIT, UI_MENU_OV_FMT_MS, st.pipe_wait_ms},
                {kAmber, UI_MENU_OV_TEX_UPLOADS, UI_MENU_OV_PER_FRAME, st.tex_uploads},
                {kBlue, UI_MENU_OV_MAIN_CPU, UI_MENU_OV_FMT_MS, st.main_cpu_ms},
                {kBlue, UI_MENU_OV_RENDER_CPU, UI_MENU_OV_FMT_MS, st.render_cpu_ms},
                {kWhite, UI_MENU_OV_SLOW, UI_MENU_OV_PER_MIN, (float)st.slow_frames_min}};
    for (const auto &r : rows) {
      label(r.c, r.l);
      perf_cell(r.f, r.v);
    }
    ImGui::EndTable();
  }

  // Filled before the table begins, since the widest text sets the value column. The order must
  // match labels below.
  char vals[5][64];
  snprintf(vals[0], 64, menu_text(UI_MENU_OV_FMT_SIZE), (int)t->sc_w, (int)t->sc_h);
  snprintf(vals[1], 64, menu_text(UI_MENU_OV_FMT_SIZE), t->pic_w, t->pic_h);
  // Lines give a 16:9 width, multiplied before dividing to keep whole numbers: 1080 * 16 / 9 is
  // 1920. 0 stands for the original size and a negative value for none known.
  const int L = romfs_resolution_lines();
  if (L >= 1)
    snprintf(vals[2], 64, menu_text(UI_MENU_OV_FMT_SIZE), L * 16 / 9, L);
  else
    snprintf(vals[2], 64, "%s", menu_text(L == 0 ? UI_MENU_RESOLUTION_ORIGINAL : UI_MENU_OV_NONE));
  if (t->scaler == 2) {
    int sh = cfg_int("KZV_SHARPNESS");
    // Keeps the printed sharpness within 0 to 100, so a setting of 120 reads as 100.
    sh = sh < 0 ? 0 : sh > 100 ? 100 : sh;
    snprintf(vals[3], 64, menu_text(UI_MENU_OV_FMT_FSR), sh);
  } else {
    snprintf(vals[3], 64, "%s", menu_text(t->scaler ? UI_MENU_OV_SCALE_BILINEAR : UI_MENU_OV_SCALE_NONE));
  }
  const char *pm = settings_present_name(gfx_window_present_mode());
  snprintf(vals[4], 64, "%s", pm ? pm : menu_text(UI_MENU_OV_NONE));
  if (ImGui::BeginTable("##perfp", 2)) {
    float vw = 0;
    for (auto &v : vals) vw = ImMax(vw, ImGui::CalcTextSize(v).x);
    ImGui::TableSetupColumn("##p0", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("##p1", ImGuiTableColumnFlags_WidthFixed, vw);
    const UiTextId labels[5] = {UI_MENU_OV_WINDOW, UI_MENU_OV_OUTPUT, UI_MENU_OV_INTERNAL, UI_MENU_OV_SCALING,
                                UI_MENU_OV_PRESENT};
    for (int i = 0; i < 5; i++) {
      label(kLightBlue, labels[i]);
      ImGui::TableNextColumn();
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetColumnWidth() - ImGui::CalcTextSize(vals[i]).x);
      ImGui::TextUnformatted(vals[i]);
    }
    ImGui::EndTable();
  }
  if (st.gpu_name[0]) ImGui::TextDisabled("%s", st.gpu_name);
  if (st.cpu_name[0]) ImGui::TextDisabled("%s", st.cpu_name);
  ImGui::End();
}

}  // namespace

// Mode 0 draws nothing. The compact line does not use t, but the full window needs it.
void perf_draw(const MenuTarget *t, float scale) {
  if (g_perf_mode == 1) draw_fps(scale);
  if (g_perf_mode == 2) draw_full(t, scale);
}
