// Width over height of the game's picture, 0 for 16:9. Written once while booting and read
// whenever a frame is laid out in the window, possibly on another thread: an atomic, relaxed,
// since nothing else is published with it.
#include <atomic>

#include "gfx/present/gfx_window.h"

namespace {

std::atomic<float> g_aspect{0.0f};

}  // namespace

void gfx_aspect_set(float aspect) { g_aspect.store(aspect, std::memory_order_relaxed); }
float gfx_aspect(void) { return g_aspect.load(std::memory_order_relaxed); }
