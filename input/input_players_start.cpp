// Start of input: SDL's gamepads (or keyboard only, or nothing), the virtual gamepads asked for,
// the controllers' transport and the first pad scan.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "input/input_c2.h"
#include "input/input_motion.h"
#include "input/input_players_int.h"

PlatMutex input_lock;
Players players;

namespace {

int refused;  // test hook: PLAYERS_REFUSE_*

// SDL virtual gamepads, for running without a controller.
void attach_virtual_pads(void) REQUIRES(input_lock) {
  const char *v = cfg_get("KZV_VIRTUAL_PADS");
  int n = v ? atoi(v) : 0;
  if (n <= 0) return;
  if (n > INPUT_MAX_PLAYERS) n = INPUT_MAX_PLAYERS;
  for (int i = 0; i < n; i++) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = "KZV virtual gamepad";
    bool ok = refused == PLAYERS_REFUSE_ATTACH ? SDL_SetError("refused by the test")
                                               : SDL_AttachVirtualJoystick(&desc) != 0;
    if (!ok)
      rt_fatal("input: KZV_VIRTUAL_PADS: cannot attach gamepad %d (%s)", i + 1, SDL_GetError());
  }
  players_log("input: %d virtual gamepads (KZV_VIRTUAL_PADS)", n);
}

}  // namespace

void players_start(void) {
  if (players.state != 0) return;
  binds_refresh();
  const char *mode = cfg_get("KZV_INPUT");
  if (mode && strcmp(mode, "none") == 0) {
    players.state = -1;
    players_log("input: disabled (KZV_INPUT=none)");
    return;
  }
  // SDL would turn Ctrl-C and SIGTERM into quit events that nothing here reads: the program
  // could then be stopped only by force. The override outranks the environment's value.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  bool up = refused == PLAYERS_REFUSE_INIT ? SDL_SetError("refused by the test")
                                           : SDL_Init(SDL_INIT_GAMEPAD);
  if (!up) {
    players.state = 2;
    players_log("input: SDL gamepad init failed (%s), keyboard only", SDL_GetError());
    return;
  }
  players.state = 1;
  attach_virtual_pads();
  corvel2_start();
  players_scan();
  if (!players.main.pad) players_log("input: no gamepad (keyboard only until one is connected)");
}

int input_start_locked(void) {
  players_start();
  return players.state;
}

SDL_Gamepad *input_slot_pad(int slot) {
  if (slot < 0 || slot >= INPUT_MAX_PLAYERS) return nullptr;
  return slot == 0 ? players.main.pad : players.extra[slot].pad;
}

void input_players_test_reset(void) {
  plat_mutex_lock(&input_lock);
  for (int s = 0; s < INPUT_MAX_PLAYERS; s++) {
    PlayerPad *p = s == 0 ? &players.main : &players.extra[s];
    if (!p->pad) continue;
    SDL_CloseGamepad(p->pad);
    motion_slot_clear(s);
  }
  if (players.state == 1) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  players = Players{};
  players.pad_layout = -1;
  for (std::atomic<int> &l : players_pad_labels) l.store(0);
  players_layout_shown.store(-1);
  players_last_device.store(0);
  players_block.store(0);
  players_menu.store(0);
  players_kbd_forget();
  players_settings_forget();
  refused = 0;
  plat_mutex_unlock(&input_lock);
}

void input_players_test_scan_now(void) {
  plat_mutex_lock(&input_lock);
  players.next_scan_ms = 0;
  plat_mutex_unlock(&input_lock);
}

int input_players_test_state(void) {
  plat_mutex_lock(&input_lock);
  int s = players.state;
  plat_mutex_unlock(&input_lock);
  return s;
}

void input_players_test_refuse(int what) { refused = what; }
