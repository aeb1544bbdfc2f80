// The controller services' internals shared by their files, and their test hooks.
//
// The game names a controller by its id (0..7 for players 1..8, 32 for the handheld console);
// the controller map turns an id into an input player and the style the game sees it in.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "platform/plat_types.h"

enum : u32 {
  HID_ID_HANDHELD = 32,
  HID_BIT_HANDHELD = 1u << 8,  // the supported-id bit of id 32
  HID_STYLE_FULL_KEY = 1,
  HID_STYLE_HANDHELD = 2,
  HID_ATTR_CONNECTED = 1,
  HID_SIX_AXIS_DEVICE = 2,  // device index of a controller's six-axis sensor
  HID_DEVICE_FULL_KEY = 3,  // device types in byte 0 of a handle
  HID_DEVICE_HANDHELD = 4,
};

// A device handle: byte 0 device type, byte 1 controller id, byte 2 device index.
inline u32 hid_handle_type(u32 h) { return h & 0xff; }
inline u32 hid_handle_id(u32 h) { return h >> 8 & 0xff; }
inline u32 hid_handle_index(u32 h) { return h >> 16 & 0xff; }

// The controller lock: exclusive for changes of the map, shared for look-ups.
extern PlatMutex hid_lock;

// The input player (0..7) an id reads, or -1; *style (may be null) gets HID_STYLE_FULL_KEY or
// HID_STYLE_HANDHELD. Takes hid_lock shared and asks input for the connected pads.
int hid_id_player(u32 id, int *style) EXCLUDES(hid_lock);
// The device type of a player's controller in handles (3 full-key, 4 handheld).
inline u32 hid_device_type(int style) {
  return style == HID_STYLE_HANDHELD ? HID_DEVICE_HANDHELD : HID_DEVICE_FULL_KEY;
}
// 1 handheld, 0 docked, as the game is told (ov_handheld unless a test replaced it).
int hid_handheld(void);
// The style set the game supports (SetSupportedDextraStyleSet).
u32 hid_styles(void) EXCLUDES(hid_lock);
// The multi-player mode of the last successful controller-support answer, and its effect on
// the map: multi set or cleared, every disconnected id connected again.
int hid_multi(void) EXCLUDES(hid_lock);
void hid_applet_done(int multi) EXCLUDES(hid_lock);

struct Cpu;
// The controller id behind argument i (a pointer); a null pointer ends the process with
// "vz::hid::<fn>: null controller id".
u32 hid_id_arg(Cpu *c, int i, const char *fn);
// The controller id of a handle request (argument 2): one of the players, 16 or the handheld id,
// else the process ends with "vz::hid::<fn>: invalid controller id".
u32 hid_handles_id_arg(Cpu *c, const char *fn);
// The device handle behind argument i; a null pointer ends the process with
// "vz::hid::detail::<fn>: null handle".
u32 hid_handle_arg(Cpu *c, int i, const char *fn);

// A "hid: " log line (rt_log, and the test sink while one is set).
void hid_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// True for the first caller only: one-time log lines.
bool hid_first(std::atomic<int> &flag);

// The clock of the vibration code (kern_now_ns unless a test replaced it).
u64 hid_now_ns(void);
// Sends motor levels to a player's pad (input_rumble unless a test replaced it).
int hid_rumble(int player, uint16_t low, uint16_t high, uint32_t ms);

// ---- vibration

// One motor's two-band value as the game sends it: amplitude and frequency of the low band
// (around 160 Hz) and of the high band (around 320 Hz).
struct HidVibration {
  float amp_low, freq_low, amp_high, freq_high;
};
static_assert(sizeof(HidVibration) == 16, "the game's 16-byte record");
inline constexpr HidVibration HID_VIB_NEUTRAL = {0.0f, 160.0f, 0.0f, 320.0f};

// Reads the rumble strength, curve and trigger setting again when the settings changed.
void hid_rumble_config(void);
// Plays a value on a motor (side = player * 2 + 0 left, 1 right) and updates the player's pad.
void hid_vib_play(int side, HidVibration v);
// The last value played on a motor, the neutral value when none was.
HidVibration hid_vib_actual(int side);
// Vibration permitted; permitting or forbidding updates every player's pad at once.
int hid_vib_permitted(void);
void hid_vib_permit(int on);

// ---- test hooks

// Forgets every controller and vibration state, the one-time log lines and the hooks below.
void hid_test_reset(void);
// Replaces the operation mode (1 handheld, 0 docked); null puts ov_handheld back.
void hid_test_handheld(int (*fn)(void));
// Replaces the clock; null puts kern_now_ns back.
void hid_test_clock(u64 (*fn)(void));
// Replaces the pads' rumble; null puts input_rumble back.
void hid_test_rumble(int (*fn)(int player, uint16_t low, uint16_t high, uint32_t ms));
// Every log line (without "[host] ") also goes to fn while one is set; null removes it.
void hid_test_log(void (*fn)(const char *line, void *ctx), void *ctx);
// Parts of the reset, one per file.
void hid_map_test_reset(void);
void hid_state_test_reset(void);
void hid_six_test_reset(void);
void hid_vib_test_reset(void);
void hid_rumble_test_reset(void);
