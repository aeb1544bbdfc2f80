// The controller protocol's input reports decoded into a session's virtual gamepad, against only
// the SDL calls that the decoding ends in, on the same virtual joystick: the fourteen buttons and
// the home button, the six axes, and the motion sample handed to the pad, whose own update gives
// it to SDL (SDL before 3.4 must get sensor samples from the joystick's update). The ratio of the
// two times per report is what decoding adds. SDL_UpdateJoysticks, which delivers the values and
// sends the samples, runs once every kPerUpdate reports in both: it costs several times a report
// and would otherwise hide the difference.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/input/c2/c2_fake_link.h"

namespace {

constexpr int kReports = 64;       // distinct reports, so that every report changes some values
constexpr uint32_t kPeriodMs = 8;  // a report every 8 ms on the controller's clock
constexpr int kPerUpdate = 16;     // reports between two of SDL's joystick updates

const SDL_GamepadButton kButtons[] = {
    SDL_GAMEPAD_BUTTON_EAST,       SDL_GAMEPAD_BUTTON_SOUTH,         SDL_GAMEPAD_BUTTON_NORTH,
    SDL_GAMEPAD_BUTTON_WEST,       SDL_GAMEPAD_BUTTON_LEFT_STICK,    SDL_GAMEPAD_BUTTON_RIGHT_STICK,
    SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_START,
    SDL_GAMEPAD_BUTTON_BACK,       SDL_GAMEPAD_BUTTON_DPAD_LEFT,     SDL_GAMEPAD_BUTTON_DPAD_UP,
    SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_DPAD_DOWN,     SDL_GAMEPAD_BUTTON_GUIDE,
};
const SDL_GamepadAxis kAxes[] = {
    SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, SDL_GAMEPAD_AXIS_LEFTX,
    SDL_GAMEPAD_AXIS_LEFTY,        SDL_GAMEPAD_AXIS_RIGHTX,        SDL_GAMEPAD_AXIS_RIGHTY,
};
constexpr int kNButtons = sizeof kButtons / sizeof kButtons[0];
constexpr int kNAxes = sizeof kAxes / sizeof kAxes[0];

// What one decoded report left on the virtual joystick.
struct Values {
  bool button[kNButtons];
  int16_t axis[kNAxes];
  float motion[2][3];
};

// SDL's joystick, gamepad and sensor subsystems with one handshaken full controller on a fake
// link, its virtual pad opened as a gamepad with both sensors on, and the reports to feed it.
struct World {
  C2Link link;
  C2Session *s = nullptr;
  C2Pad *pad = nullptr;
  SDL_Gamepad *gp = nullptr;
  std::vector<Bytes> reports;
  std::vector<Values> values;  // what each report leaves, read back once through SDL
  uint32_t clock_ms = 0;
  uint64_t at = 0;
  bool up = false;  // SDL's subsystems taken by this world
  bool ok = false;
  static constexpr SDL_InitFlags kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR;

  World() {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (!SDL_InitSubSystem(kSubsystems)) return;
    up = true;
    // Nobody drains the event queue here; the joysticks' state still follows every update.
    SDL_SetJoystickEventsEnabled(false);
    SDL_SetGamepadEventsEnabled(false);
    link.answer_all(C2_PID_SOLIDOR);
    if (!c2_fake_connect(link, C2_PID_SOLIDOR, C2_ADV_WAKE, &s) || !s->pad) return;
    pad = s->pad;
    gp = SDL_OpenGamepad(pad->id);
    if (!gp || !SDL_SetGamepadSensorEnabled(gp, SDL_SENSOR_ACCEL, true) ||
        !SDL_SetGamepadSensorEnabled(gp, SDL_SENSOR_GYRO, true))
      return;
    static const uint32_t bits[] = {C2_A, C2_B, C2_X, C2_Y, C2_L, C2_R, C2_ZL, C2_ZR, C2_PLUS,
                                    C2_MINUS, C2_LSTICK, C2_RSTICK, C2_UP, C2_DOWN, C2_LEFT,
                                    C2_RIGHT, C2_HOME};
    at = c2_fake_now;
    for (int i = 0; i < kReports; i++) {
      uint32_t buttons = 0;
      for (size_t b = 0; b < sizeof bits / sizeof bits[0]; b++)
        if ((i * 7 + (int)b * 3) % 5 < 2) buttons |= bits[b];
      int16_t raw[6];
      for (int k = 0; k < 6; k++) raw[k] = (int16_t)((k < 3 ? 4096 : 0) + (i * 37 + k * 11) % 200 - 100);
      reports.push_back(c2_report_bytes(0, buttons, 1000 + i * 31 % 2000, 1100 + i * 57 % 2000,
                                        1000 + i * 43 % 2000, 1100 + i * 23 % 2000, raw));
    }
    // Each report once through the decoding, its result read back for the bare calls.
    for (int i = 0; i < kReports; i++) {
      feed(i);
      SDL_UpdateJoysticks();
      Values v;
      SDL_Joystick *js = static_cast<SDL_Joystick *>(pad->js);
      for (int b = 0; b < kNButtons; b++) v.button[b] = SDL_GetJoystickButton(js, kButtons[b]);
      for (int a = 0; a < kNAxes; a++) v.axis[a] = SDL_GetJoystickAxis(js, kAxes[a]);
      plat_mutex_lock(&pad->motion_lock);
      for (int k = 0; k < 2; k++)
        for (int j = 0; j < 3; j++) v.motion[k][j] = pad->motion[k][j];
      plat_mutex_unlock(&pad->motion_lock);
      values.push_back(v);
    }
    ok = true;
  }

  ~World() {
    if (gp) SDL_CloseGamepad(gp);
    corvel2_close(s);
    c2_test_set_clock(nullptr);
    // Only what this world started: other rows may hold SDL's subsystems too.
    if (up) SDL_QuitSubSystem(kSubsystems);
  }

  // Report i decoded at the next report time.
  void feed(int i) {
    Bytes &b = reports[(size_t)i % kReports];
    clock_ms += kPeriodMs;
    memcpy(b.data(), &clock_ms, 4);
    at += kPeriodMs * 1000000ull;
    corvel2_report(s, b.data(), b.size(), at);
  }

  // The values that report i leaves, set on the same joystick with no decoding; the motion
  // samples wait in the pad for its update, as the decoding leaves them.
  void bare(int i) {
    const Values &v = values[(size_t)i % kReports];
    SDL_Joystick *js = static_cast<SDL_Joystick *>(pad->js);
    for (int b = 0; b < kNButtons; b++) SDL_SetJoystickVirtualButton(js, kButtons[b], v.button[b]);
    for (int a = 0; a < kNAxes; a++) SDL_SetJoystickVirtualAxis(js, kAxes[a], v.axis[a]);
    at += kPeriodMs * 1000000ull;
    plat_mutex_lock(&pad->motion_lock);
    for (int k = 0; k < 2; k++) {
      for (int j = 0; j < 3; j++) pad->motion[k][j] = v.motion[k][j];
      pad->motion_t[k] = at;
      pad->motion_fresh[k] = 1;
    }
    plat_mutex_unlock(&pad->motion_lock);
  }
};

// Both benchmarks run the same loop; only the work per report differs.
void run(benchmark::State &state, void (World::*step)(int)) {
  World w;
  if (!w.ok) {
    state.SkipWithError("no virtual controller (SDL or the fake link failed)");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    (w.*step)(i);
    if (++i % kPerUpdate == 0) SDL_UpdateJoysticks();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_C2ReportDecode(benchmark::State &state) { run(state, &World::feed); }
BENCHMARK(BM_C2ReportDecode);

void BM_C2ReportSdlCallsOnly(benchmark::State &state) { run(state, &World::bare); }
BENCHMARK(BM_C2ReportSdlCallsOnly);

}  // namespace
