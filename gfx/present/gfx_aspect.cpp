// The shape of the game's picture (width over height, 0 for 16:9), kept for laying frames out in
// the window. Another thread may read it, and nothing else is published with it: a relaxed atomic.
#include <atomic>

#include "gfx/present/gfx_window.h"

namespace {

std::atomic<float> g_aspect{0.0f};

}  // namespace

void gfx_aspect_set(float aspect) { g_aspect.store(aspect, std::memory_order_relaxed); }
float gfx_aspect(void) { return g_aspect.load(std::memory_order_relaxed); }
