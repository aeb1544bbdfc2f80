// The reads of the players: player 0 merged from the main pad, the keyboard and the mouse, then
// the script, movie-skip presses, the recorder and the menu chords; players 1..7 from their own
// pads. The software keyboard and the menu close the game's controls through two gates.
#include <SDL3/SDL.h>

#include "core/base/cfg.h"
#include "core/hack/hack.h"
#include "input/input_hooks.h"
#include "input/input_players_int.h"
#include "input/input_script.h"

std::atomic<int> players_last_device{0};
std::atomic<int> players_block{0}, players_menu{0};

namespace {

constexpr int32_t kPadActive = 11000;  // a stick this far out counts as use of the pad

bool pad_active(uint64_t bits, const int32_t *sticks) {
  if (bits) return true;
  for (int i = 0; i < 4; i++)
    if (sticks[i] > kPadActive || sticks[i] < -kPadActive) return true;
  return false;
}

// The movie-skip press works on the low byte of the buttons.
void skip_presses(uint64_t *b) {
  u8 low = (u8)*b;
  skip_input(&low);
  *b = (*b & ~0xFFull) | low;
}

void poll_merged(uint64_t *buttons, int32_t *sticks) EXCLUDES(input_lock) {
  uint64_t b = 0;
  int32_t s[4] = {};
  plat_mutex_lock(&input_lock);
  players_start();
  int state = players.state;
  if (state > 0) {
    binds_refresh();
    if (state == 1) players_pad_read(&b, s);
  }
  uint64_t pad_bits = b;
  int32_t pad_sticks[4] = {s[0], s[1], s[2], s[3]};
  int keys_used = state != -1 ? players_kbd_merge(&b, s) : 0;
  if (state > 0) {
    bool pad_used = pad_active(pad_bits, pad_sticks);
    if (pad_used && !keys_used) players_last_device.store(INPUT_DEVICE_PAD);
    if (keys_used && !pad_used) players_last_device.store(INPUT_DEVICE_KEYBOARD);
  }
  const InputHooks *h = input_hooks();
  h->reflex_input();
  script_apply(&b, s, s + 2, 0);
  skip_presses(&b);
  rec_apply(b, s, s + 2);
  int toggle = input_menu_gate(&players.combo_held, h->menu_is_open(), &b, s);
  if (state == 1 && players_connected(players.main.pad)) {
    int touch = SDL_GetGamepadButton(players.main.pad, SDL_GAMEPAD_BUTTON_TOUCHPAD) ? 1 : 0;
    if (touch && !players.touch_held) toggle = 1;
    players.touch_held = touch;
  }
  int overlay = input_overlay_gate(&players.overlay_held, &b);
  plat_mutex_unlock(&input_lock);
  // The menu calls back into input.
  if (toggle) h->menu_toggle();
  if (overlay) h->menu_perf_cycle();
  *buttons = b | stick_bits(s);
  for (int i = 0; i < 4; i++) sticks[i] = s[i];
}

// The software keyboard's and the menu's gates; value 2 opens at the first read with no button
// held, so the game never sees the press that closed them.
void gates(uint64_t *buttons, int32_t *sticks) {
  bool blocked = false;
  int gb = players_block.load();
  if (gb != 0) {
    blocked = true;
    int two = 2;
    if (gb == 2 && *buttons == 0 && players_block.compare_exchange_strong(two, 0)) blocked = false;
  }
  int gm = players_menu.load();
  if (gm != 0) {
    int two = 2;
    if (gm != 2 || *buttons != 0 || !players_menu.compare_exchange_strong(two, 0)) blocked = true;
  }
  if (!blocked) return;
  *buttons = 0;
  for (int i = 0; i < 4; i++) sticks[i] = 0;
}

void put(uint64_t b, const int32_t *s, uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx,
         int32_t *ry) {
  *buttons = b;
  *lx = s[0];
  *ly = s[1];
  *rx = s[2];
  *ry = s[3];
}

void poll_extra(int p, uint64_t *buttons, int32_t *sticks) EXCLUDES(input_lock) {
  uint64_t b = 0;
  int32_t s[4] = {};
  plat_mutex_lock(&input_lock);
  players_start();
  if (players.state == 1 && p < INPUT_MAX_PLAYERS) {
    binds_refresh();
    players_scan_due();
    SDL_UpdateGamepads();
    const PlayerPad &e = players.extra[p];
    if (players_connected(e.pad)) {
      int layout = input_pad_layout_pick(cfg_value("KZV_PAD_LAYOUT"), e.east_a);
      b = players_pad_state(e.pad, layout, s);
    }
  }
  plat_mutex_unlock(&input_lock);
  script_apply(&b, s, s + 2, p);
  b |= stick_bits(s);
  if (players_block.load() != 0 || players_menu.load() != 0) {
    b = 0;
    for (int i = 0; i < 4; i++) s[i] = 0;
  }
  *buttons = b;
  for (int i = 0; i < 4; i++) sticks[i] = s[i];
}

}  // namespace

void input_poll(uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry) {
  uint64_t b;
  int32_t s[4];
  poll_merged(&b, s);
  gates(&b, s);
  put(b, s, buttons, lx, ly, rx, ry);
}

void input_poll_ui(uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry) {
  uint64_t b;
  int32_t s[4];
  poll_merged(&b, s);
  put(b, s, buttons, lx, ly, rx, ry);
}

void input_poll_player(int player, uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx,
                       int32_t *ry) {
  if (player <= 0) {
    input_poll(buttons, lx, ly, rx, ry);
    return;
  }
  uint64_t b;
  int32_t s[4];
  poll_extra(player, &b, s);
  put(b, s, buttons, lx, ly, rx, ry);
}
