// A player's read on an SDL virtual gamepad, against the bare SDL reads it makes on the same pad
// (the update and the button and axis reads): what the bindings, the stick shaping and the
// merge add. Player 0 also passes the keyboard step, the scripts and the gates.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include "input/input_players.h"
#include "input/input_players_int.h"

namespace {

// Two pads (players 0 and 1) with a button held and a stick off centre; input started. Each row
// has its own and gives everything back at its end: input reset, pads detached, SDL's gamepad
// subsystem released (it is counted, so rows that hold it too keep it).
struct World {
  SDL_Gamepad *pad = nullptr;  // the benchmark's own handle on the pads input uses
  SDL_Joystick *js[2] = {};
  SDL_JoystickID ids[2] = {};
  bool up = false;
  bool ok = false;

  World() {
    input_players_test_reset();
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return;
    up = true;
    for (int i = 0; i < 2; i++) {
      SDL_VirtualJoystickDesc d;
      SDL_INIT_INTERFACE(&d);
      d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
      d.naxes = SDL_GAMEPAD_AXIS_COUNT;
      d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
      d.name = "bench pad";
      ids[i] = SDL_AttachVirtualJoystick(&d);
      js[i] = ids[i] ? SDL_OpenJoystick(ids[i]) : nullptr;
      if (!js[i]) return;
      SDL_SetJoystickVirtualButton(js[i], SDL_GAMEPAD_BUTTON_SOUTH, true);
      SDL_SetJoystickVirtualAxis(js[i], SDL_GAMEPAD_AXIS_LEFTX, 20000);
      SDL_SetJoystickVirtualAxis(js[i], SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
      SDL_SetJoystickVirtualAxis(js[i], SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
      if (i == 0) pad = SDL_OpenGamepad(ids[i]);
    }
    ok = pad && input_player_mask() == 3u;
  }

  ~World() {
    input_players_test_reset();
    if (pad) SDL_CloseGamepad(pad);
    for (int i = 0; i < 2; i++) {
      if (js[i]) SDL_CloseJoystick(js[i]);
      if (ids[i]) SDL_DetachVirtualJoystick(ids[i]);
    }
    if (up) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  }
};

void BM_SdlReads(benchmark::State &state) {
  World w;
  if (!w.ok) return state.SkipWithError("no virtual gamepad");
  static const SDL_GamepadButton buttons[] = {
      SDL_GAMEPAD_BUTTON_SOUTH,      SDL_GAMEPAD_BUTTON_EAST,       SDL_GAMEPAD_BUTTON_WEST,
      SDL_GAMEPAD_BUTTON_NORTH,      SDL_GAMEPAD_BUTTON_LEFT_STICK, SDL_GAMEPAD_BUTTON_RIGHT_STICK,
      SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_START,
      SDL_GAMEPAD_BUTTON_BACK,       SDL_GAMEPAD_BUTTON_DPAD_LEFT,  SDL_GAMEPAD_BUTTON_DPAD_UP,
      SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_DPAD_DOWN,
  };
  for (auto _ : state) {
    SDL_UpdateGamepads();
    unsigned b = 0;
    for (SDL_GamepadButton x : buttons) b = b << 1 | SDL_GetGamepadButton(w.pad, x);
    int a = 0;
    for (int x = 0; x < SDL_GAMEPAD_AXIS_COUNT; x++) a += SDL_GetGamepadAxis(w.pad, (SDL_GamepadAxis)x);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SdlReads);

// Range(0): the player read.
void BM_InputPollPlayer(benchmark::State &state) {
  World w;
  if (!w.ok) return state.SkipWithError("no virtual gamepad");
  int player = (int)state.range(0);
  uint64_t b;
  int32_t lx, ly, rx, ry;
  for (auto _ : state) {
    input_poll_player(player, &b, &lx, &ly, &rx, &ry);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_InputPollPlayer)->Arg(0)->Arg(1);

}  // namespace
