// The performance overlay's drawing: its mode, the menu's own frame-rate accounting for the
// compact line, and the full statistics window.
#pragma once

#include "gfx/present/gfx_present_hooks.h"
#include "platform/plat_types.h"

// Every present (present thread): follows KZV_PERF_OVERLAY and accounts the compact line.
void perf_tick(u64 now, u64 frame, const MenuTarget *t);
// 0 off, 1 fps, 2 full.
int perf_mode(void);
// Draws the overlay of the current mode (inside a Dear ImGui frame).
void perf_draw(const MenuTarget *t, float scale);
// Exchanges the save request of menu_perf_cycle with 0.
int perf_take_save(void);
