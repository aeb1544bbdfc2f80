// Keyboard, mouse and cursor: the state the window thread keeps from SDL's events, read from any
// thread through atomics.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;

// Window thread.
void input_sdl_window(SDL_Window *w);
void input_sdl_event(const SDL_Event *e);
void input_sdl_idle(void);
void input_cursor_suspend(int on);

// Any thread.
int ikb_foreground(void);
int ikb_down(int key);  // key 1..95 held
int ikb_escape(void);
int ikb_captured(void);
void ikb_mouse_take(int32_t *dx, int32_t *dy);
void ikb_cursor_update(void);
void ikb_menu_closed(void);
int input_cursor_released(void);
int input_flight_key(void);
// The character the keyboard layout gives a punctuation key (85..95), else 0.
int input_key_char(int key);
