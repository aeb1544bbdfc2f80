// The pad scan: players keep their gamepad while it stays connected; a pad that arrives takes
// player 0 when player 0 has none, else the lowest free player.
#include <SDL3/SDL.h>

#include "input/input_bind_int.h"
#include "input/input_c2.h"
#include "input/input_motion.h"
#include "input/input_players_int.h"
#include "platform/plat_clock.h"

// Assigns SDL gamepads to player slots and owns the open handles. A scan first closes pads that
// have disconnected, then opens the listed ones not yet held; pad reads trigger it through a
// timer. Slot changes happen under input_lock, while the main pad's labels and layout are
// published in atomics for readers without the lock.
std::atomic<int> players_pad_labels[4];
std::atomic<int> players_layout_shown{-1};

namespace {

const char *shown_name(SDL_Gamepad *pad, char *out, size_t n) {
  const char *name = SDL_GetGamepadName(pad);
  return input_bind_shown(name ? name : "", out, n);
}

// A missing property falls back to false, so the pad counts as having no rumble.
int has_rumble(SDL_Gamepad *pad) {
  return SDL_GetBooleanProperty(SDL_GetGamepadProperties(pad), SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN,
                                false)
             ? 1
             : 0;
}

// The console's own controllers reach SDL as virtual pads with their USB ids, which this SDL
// does not know: it would label them like a generic pad (A south) and swap A and B.
bool console_controller(SDL_Gamepad *pad) {
  // Product ids have meaning only within a vendor, so the vendor is compared first.
  if (SDL_GetGamepadVendor(pad) != C2_VID) return false;
  uint16_t pid = SDL_GetGamepadProduct(pad);
  return pid == C2_PID_TANDREL_R || pid == C2_PID_TANDREL_L || pid == C2_PID_SOLIDOR;
}

int button_label(SDL_Gamepad *pad, SDL_GamepadButton b) {
  if (console_controller(pad)) {
    switch (b) {
      case SDL_GAMEPAD_BUTTON_SOUTH: return SDL_GAMEPAD_BUTTON_LABEL_B;
      case SDL_GAMEPAD_BUTTON_EAST: return SDL_GAMEPAD_BUTTON_LABEL_A;
      case SDL_GAMEPAD_BUTTON_WEST: return SDL_GAMEPAD_BUTTON_LABEL_Y;
      case SDL_GAMEPAD_BUTTON_NORTH: return SDL_GAMEPAD_BUTTON_LABEL_X;
      default: break;
    }
  }
  return SDL_GetGamepadButtonLabel(pad, b);
}

// Labels outside 1..8, including SDL's unknown label, become 0.
int label_of(SDL_Gamepad *pad, SDL_GamepadButton b) {
  int l = button_label(pad, b);
  return l >= 1 && l <= 8 ? l : 0;
}

int east_labelled_a(SDL_Gamepad *pad) {
  return button_label(pad, SDL_GAMEPAD_BUTTON_EAST) == SDL_GAMEPAD_BUTTON_LABEL_A;
}

// The handle is closed before the slot is reset, since the reset drops the pointer. The layout
// choice in players.pad_layout stays as it was until pad_adopt clears it for the next pad.
void forget_main(void) REQUIRES(input_lock) {
  SDL_CloseGamepad(players.main.pad);
  players.main = PlayerPad{};
  motion_slot_clear(0);
  players_layout_shown.store(-1);
  for (std::atomic<int> &l : players_pad_labels) l.store(0);
  players_log("input: gamepad disconnected");
}

// Player numbers in the log start at 1, so slot 1 is reported as player 2.
void forget_extra(int p) REQUIRES(input_lock) {
  SDL_CloseGamepad(players.extra[p].pad);
  players.extra[p] = PlayerPad{};
  motion_slot_clear(p);
  players_log("input: gamepad of player %d disconnected", p + 1);
}

// Compares instance ids, because SDL keeps listing pads that are already open.
bool is_open(SDL_JoystickID id) REQUIRES(input_lock) {
  for (int s = 0; s < INPUT_MAX_PLAYERS; s++) {
    SDL_Gamepad *pad = s == 0 ? players.main.pad : players.extra[s].pad;
    if (pad && SDL_GetGamepadID(pad) == id) return true;
  }
  return false;
}

// Takes ownership of the open handle; forget_main closes it after a disconnect.
void pad_adopt(SDL_Gamepad *pad) REQUIRES(input_lock) {
  players.main.pad = pad;
  players.main.rumble = has_rumble(pad);
  players.main.east_a = east_labelled_a(pad);
  static const SDL_GamepadButton face[4] = {SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST,
                                            SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_NORTH};
  for (int i = 0; i < 4; i++) players_pad_labels[i].store(label_of(pad, face[i]));
  // Forces the next main pad read to choose a layout from this pad's east label, even if the
  // settings version is unchanged.
  players.pad_layout = -1;
  bool motion = SDL_GamepadHasSensor(pad, SDL_SENSOR_GYRO) && SDL_GamepadHasSensor(pad, SDL_SENSOR_ACCEL);
  char name[256];
  players_log("input: gamepad \"%s\" (%s, %s, east button %s)", shown_name(pad, name, sizeof name),
                 players.main.rumble ? "rumble" : "no rumble",
                 motion ? "gyro and accelerometer" : "no motion sensors",
                 players.main.east_a ? "labelled A" : "not labelled A");
}

}  // namespace

int players_connected(SDL_Gamepad *pad) { return pad && SDL_GamepadConnected(pad) ? 1 : 0; }

// Disconnected pads go first so that their slots can be refilled in the same pass. Extra pads are
// not moved up when the main pad leaves: player 0 stays without a pad until a new one arrives.
void players_scan(void) {
  if (players.main.pad && !SDL_GamepadConnected(players.main.pad)) forget_main();
  for (int p = 1; p < INPUT_MAX_PLAYERS; p++)
    if (players.extra[p].pad && !SDL_GamepadConnected(players.extra[p].pad)) forget_extra(p);
  int n = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&n);
  if (!ids) return;
  for (int i = 0; i < n; i++) {
    if (is_open(ids[i])) continue;
    int slot = 0;
    if (players.main.pad) {
      // With the main pad and slot 1 taken and slot 2 empty, the new pad gets slot 2 and is logged
      // as player 3.
      slot = 1;
      while (slot < INPUT_MAX_PLAYERS && players.extra[slot].pad) slot++;
      // Leaves the loop rather than the function, so the id list is still freed below.
      if (slot == INPUT_MAX_PLAYERS) break;
    }
    SDL_Gamepad *pad = SDL_OpenGamepad(ids[i]);
    if (!pad) continue;  // tried again at the next scan
    if (slot == 0) {
      pad_adopt(pad);
      continue;
    }
    PlayerPad &e = players.extra[slot];
    e.pad = pad;
    e.rumble = has_rumble(pad);
    e.east_a = east_labelled_a(pad);
    char name[256];
    players_log("input: gamepad \"%s\" for player %d (%s)", shown_name(pad, name, sizeof name),
                   slot + 1, e.rumble ? "rumble" : "no rumble");
  }
  SDL_free(ids);
}

// The deadline starts at 0, so the first call scans. A scan at 5000 ms sets it to 6000: a call at
// 5999 returns at once, one at 6000 scans again.
void players_scan_due(void) {
  uint64_t now = plat_now_ns() / 1000000;
  if (now < players.next_scan_ms) return;
  players.next_scan_ms = now + RESCAN_MS;
  players_scan();
}

// Runs no due scan here, so a newly plugged pad shows up after a read has scanned. Pads in slots 1
// and 3 give 1 | 2 | 8 = 11.
uint32_t input_player_mask(void) {
  uint32_t mask = 1;
  plat_mutex_lock(&input_lock);
  players_start();
  if (players.state == 1)
    for (int p = 1; p < INPUT_MAX_PLAYERS; p++)
      if (players_connected(players.extra[p].pad)) mask |= 1u << p;
  plat_mutex_unlock(&input_lock);
  return mask;
}
