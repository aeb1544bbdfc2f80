// A presenter in a child process: a window on the test's X server, the software driver with
// validation, optionally the test layer, and pictures of known pixels to present.
#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "platform/plat_types.h"

// Sets the environment (each "NAME=value"), validation and, with layer, the test layer; installs
// the presenter's hooks and brings the device up. Ends the child with 90 when there is none.
void sc_up(const std::vector<std::string> &env, bool layer = false);
// Ends the child: 0 when no validation error was counted, else 91.
[[noreturn]] void sc_finish(int code = 0);

// A w x h R8G8B8A8 picture whose pixel (x, y) is sc_pixel(x, y), left in layout.
VkImage sc_picture(int w, int h, VkImageLayout layout);
u32 sc_pixel(int x, int y);  // RGBA in memory order, alpha 255
// The same with the given pixels (w x h, RGBA in memory order).
VkImage sc_picture_of(int w, int h, VkImageLayout layout, const u32 *pixels);
void sc_picture_free(VkImage image);

// The last capture as RGBA bytes (a B8G8R8A8 swapchain is swapped back); empty when none.
std::vector<u32> sc_capture(int *w, int *h);
// Compares a capture of a 1:1 present: inside r the picture's pixels from (cx, cy), outside
// opaque black. The first difference, or "" when equal.
std::string sc_check(const std::vector<u32> &px, int w, int h, int rx, int ry, int rw, int rh, int cx, int cy);
