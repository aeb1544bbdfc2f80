// The size the game is shown at.
#pragma once

// Windowed: the KZV_WINDOW_SIZE size (true when the height is above 0). Full screen: the
// primary display's desktop mode in pixels (false when video or the mode is unknown).
int gfx_window_shape(int *w, int *h);
// The height gfx_window_shape gives, or 0.
int gfx_window_lines(void);

// The camera aspect ratio the picture is made for (0 means 16:9), decided by the game patches.
void gfx_aspect_set(float aspect);
float gfx_aspect(void);
