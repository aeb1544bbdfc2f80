// Whether the game window has the keyboard focus, for subsystems that follow it without seeing
// the window itself (any thread; 0 without a window).
#pragma once

int gfx_window_focused(void);
