// Controller button icons of the Xbox (kind 1) and PlayStation (kind 2) styles.
#pragma once

#include <imgui.h>

// Draws the icon of pad button 1..16 of size s centred at c; false when there is none.
bool pad_icon_draw(ImDrawList *dl, ImVec2 c, float s, int pad, int kind);
