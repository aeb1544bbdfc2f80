// Set by the game patches on one thread and read by the window code on another; no other data
// travels with the value, so relaxed ordering is enough.
#include <atomic>

#include "gfx/present/gfx_window.h"

namespace {

std::atomic<float> g_aspect{0.0f};

}  // namespace

void gfx_aspect_set(float aspect) { g_aspect.store(aspect, std::memory_order_relaxed); }
float gfx_aspect(void) { return g_aspect.load(std::memory_order_relaxed); }
