// SDL virtual gamepads for the players' tests, with input reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_hooks.h"
#include "input/input_players.h"
#include "input/input_players_int.h"

// Descriptor ids that SDL labels with A on the east button, and with A on the south button.
constexpr uint16_t kEastAVendor = 0x057e, kEastAProduct = 0x2009;
constexpr uint16_t kSouthAVendor = 0x045e, kSouthAProduct = 0x028e;

// One virtual gamepad, held open by the test so it can set its buttons and axes.
struct VPad {
  SDL_JoystickID id = 0;
  SDL_Joystick *js = nullptr;
  // What reached the pad's motors: (low, high) per call.
  std::mutex m;
  std::vector<std::pair<uint16_t, uint16_t>> rumbles, trigger_rumbles;

  void button(SDL_GamepadButton b, bool down) { SDL_SetJoystickVirtualButton(js, b, down); }
  void axis(SDL_GamepadAxis a, int16_t v) { SDL_SetJoystickVirtualAxis(js, a, v); }
  // Releases every button, centres the sticks and releases the triggers.
  void rest();
};

struct Read {
  uint64_t b = 0;
  int32_t lx = 0, ly = 0, rx = 0, ry = 0;
};

Read poll(int player);
Read poll_ui(void);

struct PadOptions {
  uint16_t vendor = kSouthAVendor, product = kSouthAProduct;
  bool rumble = true;
  const char *name = "test pad";
};

// Settings emptied, input reset and SDL's gamepads up around each test; the neighbours' record
// replaced by the world's own (menu closed until menu_open is set).
class PlayersWorld : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  VPad *plug(const PadOptions &o = {});
  void unplug(VPad *p);
  // The next read scans the pad list.
  void rescan() { input_players_test_scan_now(); }

  std::vector<VPad *> pads;

 public:
  static std::atomic<int> menu_open, toggles, perf_cycles, toggles_with_lock_held;
  static std::atomic<uint64_t> frames;
};

// Every log line of the players while alive.
class InputLog {
 public:
  InputLog();
  ~InputLog();
  bool has(const std::string &line);
  std::vector<std::string> lines();

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
  static void add(const char *line, void *ctx);
};
