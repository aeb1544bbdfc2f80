// The game's motor values turned into a PC gamepad's two motors: each motor's two bands are
// split by frequency into the heavy (low-frequency) and the light (high-frequency) motor, shaped
// by the strength and curve settings, and sent to the pad at a bounded rate.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "input/input_players.h"
#include "sdk/ov/ov_hid_int.h"

namespace {

constexpr u64 kMs = 1000000;
constexpr u64 kFreshNs = 250 * kMs;   // a value counts this long after it was sent
constexpr u32 kRumbleMs = 250;        // duration of one send to the pad
constexpr u64 kResendNs = 50 * kMs;   // an unchanged level is sent again this often
constexpr u64 kChangeNs = 10 * kMs;   // a changed level waits this long after the last send
constexpr int kMotors = INPUT_MAX_PLAYERS * 2;

struct Vib {
  u32 cfg_seen = 0xffffffffu;  // settings version of strength and curve
  float strength = 1.3f;
  float curve = 0.6f;
  int allowed = 1;
  HidVibration last[kMotors] = {};
  u64 at[kMotors] = {};  // 0: never
  u16 sent_low[INPUT_MAX_PLAYERS] = {}, sent_high[INPUT_MAX_PLAYERS] = {};
  u64 sent_at[INPUT_MAX_PLAYERS] = {};  // 0: never
};

// Held across the call into the pads' rumble, so sends of one player reach it in order.
PlatMutex vib_lock;
Vib vib GUARDED_BY(vib_lock);
std::atomic<int> cfg_logged, first_logged, nonzero_logged;

float clamp01(float a) { return a > 0.0f ? std::min(a, 1.0f) : 0.0f; }  // NaN gives 0

// How much of a band belongs to the light motor: 0 at 160 Hz and below, 1 from 320 Hz.
float band_weight(float f) {
  if (!(f > 160.0f)) return 0.0f;
  if (f >= 320.0f) return 1.0f;
  return log2f(f / 160.0f);
}

// The store never hands out NaN, so clamping is enough ("inf" is the top of the range).
double setting(const char *key, double lo, double hi) { return std::clamp(cfg_double(key), lo, hi); }

void config(void) REQUIRES(vib_lock) {
  u32 v = cfg_version();
  if (v == vib.cfg_seen) return;
  vib.cfg_seen = v;
  vib.strength = (float)(setting("KZV_RUMBLE_STRENGTH", 0.0, 300.0) / 100.0);
  vib.curve = (float)setting("KZV_RUMBLE_CURVE", 0.2, 1.5);
  int triggers = input_rumble_triggers_enabled();
  if (hid_first(cfg_logged))
    hid_log("hid: rumble strength %.0f%%, curve %.2f, triggers %s", vib.strength * 100.0, vib.curve,
            triggers ? "on" : "off");
}

void update(int player, u64 now) REQUIRES(vib_lock) {
  config();
  float heavy = 0.0f, light = 0.0f;
  for (int side = player * 2; vib.allowed && side < player * 2 + 2; side++) {
    if (!vib.at[side] || (now > vib.at[side] && now - vib.at[side] > kFreshNs)) continue;
    const HidVibration &v = vib.last[side];
    float al = clamp01(v.amp_low), ah = clamp01(v.amp_high);
    float wl = band_weight(v.freq_low), wh = band_weight(v.freq_high);
    heavy = std::max(heavy, std::sqrt((1 - wl) * (1 - wl) * al * al + (1 - wh) * (1 - wh) * ah * ah));
    light = std::max(light, std::sqrt(wl * wl * al * al + wh * wh * ah * ah));
  }
  u16 low = rumble_motor(clamp01(heavy), vib.curve, vib.strength);
  u16 high = rumble_motor(clamp01(light), vib.curve, vib.strength);
  bool unchanged = low == vib.sent_low[player] && high == vib.sent_high[player];
  bool silent = low == 0 && high == 0;
  u64 since = vib.sent_at[player] && now > vib.sent_at[player] ? now - vib.sent_at[player] : 0;
  u32 ms;
  if (unchanged && silent) return;
  if (unchanged) {
    if (since < kResendNs) return;
    ms = kRumbleMs;
  } else if (silent) {
    ms = 0;  // a stop reaches the pad at once
  } else {
    if (vib.sent_at[player] && since < kChangeNs) return;
    ms = kRumbleMs;
  }
  hid_rumble(player, low, high, ms);
  vib.sent_low[player] = low;
  vib.sent_high[player] = high;
  vib.sent_at[player] = now;
}

void log_value(const char *what, int side, const HidVibration &v) {
  hid_log("hid: %s: %s %.2f@%.0f Hz %.2f@%.0f Hz", what, side % 2 ? "right" : "left", v.amp_low, v.freq_low,
          v.amp_high, v.freq_high);
}

}  // namespace

void hid_rumble_config(void) {
  plat_mutex_lock(&vib_lock);
  config();
  plat_mutex_unlock(&vib_lock);
}

void hid_vib_play(int side, HidVibration v) {
  if (side < 0 || side >= kMotors) return;
  if (!std::isfinite(v.amp_low) || !std::isfinite(v.freq_low) || !std::isfinite(v.amp_high) ||
      !std::isfinite(v.freq_high))
    v = HID_VIB_NEUTRAL;
  if (hid_first(first_logged)) log_value("first vibration value from the game", side, v);
  if ((v.amp_low > 0.01f || v.amp_high > 0.01f) && hid_first(nonzero_logged))
    log_value("first non-zero vibration from the game", side, v);
  u64 now = hid_now_ns();
  plat_mutex_lock(&vib_lock);
  vib.at[side] = now ? now : 1;  // 0 means never
  vib.last[side] = v;
  update(side / 2, now);
  plat_mutex_unlock(&vib_lock);
}

HidVibration hid_vib_actual(int side) {
  HidVibration v = HID_VIB_NEUTRAL;
  if (side < 0 || side >= kMotors) return v;
  plat_mutex_lock(&vib_lock);
  if (vib.at[side]) v = vib.last[side];
  plat_mutex_unlock(&vib_lock);
  return v;
}

int hid_vib_permitted(void) {
  plat_mutex_lock(&vib_lock);
  int a = vib.allowed;
  plat_mutex_unlock(&vib_lock);
  return a;
}

void hid_vib_permit(int on) {
  u64 now = hid_now_ns();
  plat_mutex_lock(&vib_lock);
  vib.allowed = on ? 1 : 0;
  for (int p = 0; p < INPUT_MAX_PLAYERS; p++) update(p, now);
  plat_mutex_unlock(&vib_lock);
}

void hid_rumble_test_reset(void) {
  plat_mutex_lock(&vib_lock);
  vib = Vib{};
  plat_mutex_unlock(&vib_lock);
  for (std::atomic<int> *f : {&cfg_logged, &first_logged, &nonzero_logged}) f->store(0);
}
