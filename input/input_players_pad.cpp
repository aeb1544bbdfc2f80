// Reads of one gamepad: its physical buttons, its action bits in a layout and its shaped
// sticks; the main pad with its layout choice; the menu's read of the main pad.
#include <SDL3/SDL.h>

#include <cstring>

#include "core/base/cfg.h"
#include "input/input_bind_int.h"
#include "input/input_players_int.h"

namespace {

// Turns one SDL gamepad into action bits and shaped sticks: physical buttons fill a table that a
// layout then maps, while the axes go through the dead zone. Main pad reads run the due scan,
// update SDL's state and check the connection before using the handle, all under input_lock. This
// table is indexed by PAD_* id; its invalid entries are the empty id and the two triggers, which
// are read as axes.
const SDL_GamepadButton kButtons[PAD_COUNT] = {
    SDL_GAMEPAD_BUTTON_INVALID,      SDL_GAMEPAD_BUTTON_SOUTH,       SDL_GAMEPAD_BUTTON_EAST,
    SDL_GAMEPAD_BUTTON_WEST,         SDL_GAMEPAD_BUTTON_NORTH,       SDL_GAMEPAD_BUTTON_LEFT_STICK,
    SDL_GAMEPAD_BUTTON_RIGHT_STICK,  SDL_GAMEPAD_BUTTON_LEFT_SHOULDER,
    SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_START,     SDL_GAMEPAD_BUTTON_BACK,
    SDL_GAMEPAD_BUTTON_DPAD_LEFT,    SDL_GAMEPAD_BUTTON_DPAD_UP,     SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
    SDL_GAMEPAD_BUTTON_DPAD_DOWN,    SDL_GAMEPAD_BUTTON_INVALID,     SDL_GAMEPAD_BUTTON_INVALID,
};

// The layout of the main pad: chosen again after a new pad or a settings change.
int pad_layout_get(void) REQUIRES(input_lock) {
  uint32_t v = cfg_version();
  // A new pad resets the choice to -1, so its layout is logged even if it matches the previous
  // pad's; a settings change is logged only when the result differs.
  if (players.pad_layout < 0 || players.pad_layout_seen != v) {
    int before = players.pad_layout;
    const char *setting = cfg_value("KZV_PAD_LAYOUT");
    players.pad_layout = input_pad_layout_pick(setting, players.main.east_a);
    players.pad_layout_seen = v;
    if (players.pad_layout != before) {
      char shown[128];
      players_log("input: gamepad layout %s (pad_layout = %s)",
                     players.pad_layout == PAD_LAYOUT_XBOX ? "xbox" : "veltrix",
                     input_bind_shown(setting, shown, sizeof shown));
    }
  }
  players_layout_shown.store(players.pad_layout);
  return players.pad_layout;
}

}  // namespace

void gamepad_physical(SDL_Gamepad *pad, uint8_t *pd) {
  pd[PAD_NONE] = 0;
  // Stops before PAD_ZL because the triggers have no SDL button: an axis at 16384 still counts as
  // released, 16385 as pressed.
  for (int c = 1; c < PAD_ZL; c++) pd[c] = SDL_GetGamepadButton(pad, kButtons[c]) ? 1 : 0;
  pd[PAD_ZL] = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > TRIGGER_ON;
  pd[PAD_ZR] = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > TRIGGER_ON;
}

uint64_t players_pad_state(SDL_Gamepad *pad, int layout, int32_t *sticks) {
  uint8_t pd[PAD_COUNT];
  gamepad_physical(pad, pd);
  players_stick(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX),
                SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY), sticks);
  players_stick(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX),
                SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY), sticks + 2);
  return input_map_pad_buttons(pd, layout);
}

// Without a connected pad both outputs keep the caller's values; with one, buttons are OR'd in and
// all four stick values are overwritten.
int players_pad_read(uint64_t *buttons, int32_t *sticks) {
  players_scan_due();
  SDL_UpdateGamepads();
  if (!players_connected(players.main.pad)) return 0;
  *buttons |= players_pad_state(players.main.pad, pad_layout_get(), sticks);
  return 1;
}

// Takes no lock itself, so the caller must hold input_lock. The table is cleared first, so a
// missing pad reads as all released.
int input_main_pad_physical(uint8_t *pd) {
  memset(pd, 0, PAD_COUNT);
  players_scan_due();
  SDL_UpdateGamepads();
  if (!players_connected(players.main.pad)) return 0;
  gamepad_physical(players.main.pad, pd);
  return 1;
}

int input_pad_read(uint64_t *buttons, int32_t *lx, int32_t *ly) {
  uint64_t b = 0;
  int32_t sticks[4] = {};
  int r = 0;
  plat_mutex_lock(&input_lock);
  players_start();
  if (players.state == 1) {
    binds_refresh();
    r = players_pad_read(&b, sticks);
  }
  plat_mutex_unlock(&input_lock);
  if (!r) b = 0, sticks[0] = sticks[1] = 0;
  *buttons = b;
  *lx = sticks[0];
  *ly = sticks[1];
  return r;
}

int input_pad_layout(void) { return players_layout_shown.load(); }

// The ids 1..4 shift down to index 0..3, in the order pad_adopt fills the labels.
int input_pad_label(int pad_id) {
  return pad_id >= 1 && pad_id <= 4 ? players_pad_labels[pad_id - 1].load() : 0;
}
