// What the software keyboard and the menu tell input, and the answers read without the lock.
#include <cstring>

#include "core/base/cfg.h"
#include "input/input_kbd.h"
#include "input/input_players_int.h"

void input_block(int on) {
  players_block.store(on ? 1 : 2);
  ikb_cursor_update();
}

void input_menu(int open) {
  players_menu.store(open ? 1 : 2);
  if (!open) ikb_menu_closed();
  ikb_cursor_update();
}

int input_cursor_allowed(void) {
  if (players_block.load() == 1 || players_menu.load() == 1) return 0;
  const char *mode = cfg_get("KZV_INPUT");
  return players_mouse_sens() > 0 && !(mode && strcmp(mode, "none") == 0);
}

int input_last_device(void) {
  int d = players_last_device.load();
  if (d) return d;
  return players_layout_shown.load() >= 0 ? INPUT_DEVICE_PAD : INPUT_DEVICE_KEYBOARD;
}
