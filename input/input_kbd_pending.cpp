// Stands in for the keyboard and mouse code until it exists: no focus, nothing held.
#include "input/input_kbd.h"

int ikb_foreground(void) { return 0; }
int ikb_down(int) { return 0; }
int ikb_escape(void) { return 0; }
int ikb_captured(void) { return 0; }
void ikb_mouse_take(int32_t *dx, int32_t *dy) { *dx = *dy = 0; }
void ikb_cursor_update(void) {}
void ikb_menu_closed(void) {}
