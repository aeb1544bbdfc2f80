// Internals of the settings tabs, shared by their files and reachable by tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/menu/tabs/settings_tabs.h"
#include "ui/text/ui_text_ids.h"

enum : int { MAX_GPUS = 8, NPRESETS = 5, WINDOW_SIZE_MAX = 8, WINDOW_SIZE_TEXT = 24 };

// What the tabs ask of the running device and its vendor features. The program uses the real
// ones; tests hand in fakes, since the vendor features do not exist on this system.
struct TabsWorld {
  int (*bridge_present)(void);         // the vendor upscaler's bridge library is beside the program
  const char *(*device_name)(void);    // the running device's name, null without one
  int (*dlss_active)(void);
  int (*dlssg_loaded)(void);
  uint32_t (*dlssg_frames)(void);
  uint32_t (*dlssg_max)(void);
  uint32_t (*dlssg_driver_mult)(void);
  int (*dlssg_preset_driver)(void);    // 0..3, larger when none can be read
  int (*dlssg_preset_write)(int preset);
  uint32_t (*dlssg_running)(void);
  int (*reflex_supported)(void);
  int (*render_lines)(void);
  int (*window_lines)(void);
  int (*dlss_lines)(const char *mode);
  int (*monitor_size)(int *w, int *h);
  int (*validation_layer)(void);       // the validation layer is installed
};
// Null puts the real world back. Forgets what was decided once per process.
void tabs_test_world(const TabsWorld *w);
const TabsWorld &tabs_world(void);

// The GPU list.
extern char g_gpu_names[MAX_GPUS][256];
extern bool g_gpu_nvidia[MAX_GPUS];
extern int g_gpu_n;

// The tab state.
extern int g_tab, g_tab_request, g_focus_page;
extern bool g_modal;

struct Preset {
  const char *name;
  const char *v[4];
};
extern const char *const kQualityKeys[4];
extern const Preset kPresets[NPRESETS];

// Formats a menu text that is a printf format (every language has the same conversions).
void tabs_fmt(char *out, size_t n, int id, ...);

// The chosen GPU's name, or null (running device, else the listed NVIDIA entry of GPU_INDEX).
const char *tabs_chosen_gpu(void);
int gpu_rtx_series_of(const char *name);
int gpu_rtx_series(void);
bool dlss_offered(void);
bool dlssg_offered(void);
bool reflex_available(void);
// The largest multiplier the frame-generation row offers, and its note into out.
int dlssg_choice_top(char *note, size_t n);
// What the Advanced graphics status line says, before it is put in words.
struct AdvgParts {
  UiTextId up = UI_MENU_ADVG_FSR;       // upscaler part
  UiTextId dlss_quality = UI_MENU_DLSS_Q;
  UiTextId fg = UI_MENU_ADVG_FG_OFF;    // frame-generation part
  unsigned mult = 1;                    // vendor frame generation: frames + 1
  unsigned driver_mult = 0;             // the driver's own multiplier when it differs, else 0
  int preset = 0;                       // 0..3
  bool fg_auto = false;                 // the runtime's frame generation on "auto"
  bool reflex = false;                  // the low-latency part is shown
  UiTextId reflex_mode = UI_MENU_PERF_OFF;
};
AdvgParts advg_parts(void);
// The Advanced graphics status line.
void advg_status(char *out, size_t n);
// The window sizes offered, "%dx%d" each, ordered by area; returns the count.
int tabs_window_sizes(char vals[][WINDOW_SIZE_TEXT], int max);
// The quality preset the four keys make now, 5 for custom.
int quality_now(void);
// Writes a preset's four keys (0..4); nothing for custom.
void quality_apply(int preset);
// Writes a colour profile's four values; nothing for custom or an unknown name.
void color_apply(const char *profile);
// Resets every setting but the mods' and the game folder's; returns how many were set.
int tabs_reset_all(void);

// The pages, one a file.
void page_screen(float s);
void page_graphics(float s);
void page_adv_graphics(float s);
void page_game(float s);
void page_sound(float s);
void page_controls(float s);
void page_menu(float s);
void page_advanced(float s);
void page_hacks(float s);

// The bindings page's capture and notes.
struct BindCapture {
  int action = -1;
  int cell = 0;
  bool reset = false;
  uint64_t start = 0;
  uint64_t done = 0;
};
extern BindCapture g_cap;
extern char g_note[160];
extern int g_note_action;
extern uint64_t g_note_until;
extern bool g_reset_asked;
// The text of a key cell (48 bytes at most).
void key_label(int key, char *out, size_t n);
// Binds id (0 clears) to a cell of an action and stores every changed binding setting.
void binds_change(int action, int cell, int id);
// The controller layout the page edits.
int binds_layout(void);
// One capture poll: what input_capture answered (kind, id) applied at time now.
void binds_capture_step(int kind, int id, uint64_t now);
// Resets every binding setting; returns how many were set.
int binds_reset_all(void);
