// The controller's navigation inside the menu frame.
#pragma once

#include <imgui.h>

#include <cstdint>

// Reads the merged controller and hands the buttons that changed to Dear ImGui; on a frame
// right after an open or close (reset) only remembers them, so held buttons do not act.
void pad_events(ImGuiIO &io, bool reset);
// Forgets the remembered buttons and stick direction (tests).
void pad_test_reset(void);
// Replaces the controller read (null restores input_pad_read); present thread only.
void menu_test_pad(int (*read)(uint64_t *buttons, int32_t *lx, int32_t *ly));
