// Calls of the controller overrides on host buffers, with SDL virtual gamepads for players, a
// chosen operation mode, a settable clock, the pads' motors recorded and the log collected.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/input/players/players_world.h"

// Calls the override bound to sym with the arguments in x0.. and returns x0 (which starts as
// x0_before, to show the rows that leave it alone).
u64 hid_call(const char *sym, std::initializer_list<u64> args, u64 x0_before = 0x5a5a5a5a);
template <typename T>
u64 ptr(T *p) {
  return reinterpret_cast<u64>(p);
}

// The vibration code's clock in the tests, in ns.
extern std::atomic<uint64_t> hid_clock_ns;

// One send to a pad's motors.
struct Send {
  int player;
  uint16_t low, high;
  uint32_t ms;
  uint64_t at;  // the clock at the send
  bool operator==(const Send &o) const {
    return player == o.player && low == o.low && high == o.high && ms == o.ms && at == o.at;
  }
};
std::ostream &operator<<(std::ostream &os, const Send &s);

class HidWorld : public PlayersWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Forgets the controller services' state (as a new process would have it), keeping the
  // world's hooks and mode.
  static void reset();
  // Docked or handheld for the rest of the test.
  static void handheld(bool on);
  // The clock of the vibration code, in ns; it starts at 1 s.
  static void advance_ms(uint64_t ms) { hid_clock_ns += ms * 1000000; }
  // What reached the motors (through the hook); cleared by taking it.
  static std::vector<Send> sends();
  // Lets the pads' real rumble take the sends (the hook records nothing then).
  static void real_rumble();

  // Unplugs or plugs pads until n are plugged, and lets input see the change.
  void pads_to(int n);
  // Lets input see plugged and unplugged pads now.
  void scan() {
    rescan();
    poll(0);
  }
  // InitializeDextra, the supported ids 0, 32 and 1 and the style sets full-key and handheld, as
  // the game sets them up.
  void game_setup();
  // The style set of an id as the game reads it.
  u32 style_set(u32 id);

  bool logged(const std::string &line);
  std::vector<std::string> log_lines();

 private:
  static void add_line(const char *line, void *ctx);
  std::mutex log_m_;
  std::vector<std::string> log_;
};

// The state record of the full-key and handheld styles.
struct DextraRead {
  int64_t sampling;
  uint64_t buttons;
  int32_t lx, ly, rx, ry;
  uint32_t attributes;
  uint32_t pad;
};
static_assert(sizeof(DextraRead) == 40);
