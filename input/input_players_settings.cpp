// The players' settings, each cached with the settings version at which it was read, so a read
// costs one comparison until a setting changes. Value and version share one atomic word: a
// reader never pairs a fresh version with a stale value.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "input/input_players_int.h"

namespace {

constexpr uint64_t kNever = ~0ull;  // no version matches it

struct Cached {
  std::atomic<uint64_t> word{kNever};  // version << 32 | value bits
};

Cached keyboard, sens, deadzone, triggers;

uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

float float_of(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

// The cached bits, read again through `read` when the settings changed.
template <typename F>
uint32_t cached(Cached &c, F read) {
  uint32_t v = cfg_version();
  uint64_t w = c.word.load(std::memory_order_acquire);
  if (w != kNever && (uint32_t)(w >> 32) == v) return (uint32_t)w;
  uint32_t bits = read();
  c.word.store((uint64_t)v << 32 | bits, std::memory_order_release);
  return bits;
}

float clamped(const char *key, double lo, double hi) {
  double d = cfg_double(key);
  if (!(d >= lo)) d = lo;  // NaN too
  if (d > hi) d = hi;
  return (float)d;
}

}  // namespace

int players_keyboard_on(void) {
  return (int)cached(keyboard, [] { return (uint32_t)(cfg_bool("KZV_KEYBOARD") ? 1 : 0); });
}

float players_mouse_sens(void) {
  return float_of(cached(sens, [] { return bits_of(clamped("KZV_MOUSE_SENS", 0, 10)); }));
}

float players_deadzone(void) {
  return float_of(cached(deadzone, [] { return bits_of(clamped("KZV_STICK_DEADZONE", 0, 40) / 100); }));
}

int players_rumble_triggers(void) {
  return (int)cached(triggers, [] { return (uint32_t)(cfg_bool("KZV_RUMBLE_TRIGGERS") ? 1 : 0); });
}

void players_settings_forget(void) {
  for (Cached *c : {&keyboard, &sens, &deadzone, &triggers}) c->word.store(kNever);
}

int input_keyboard_enabled(void) { return players_keyboard_on(); }

int input_rumble_triggers_enabled(void) { return cfg_bool("KZV_RUMBLE_TRIGGERS") ? 1 : 0; }
