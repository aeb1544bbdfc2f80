// The camera aspect ratio the game renders at. The boot sets it once; the window reads it every
// time it fits the picture into its area, from any thread, so it is an atomic.
#include <atomic>

#include "gfx/present/gfx_window.h"

namespace {

std::atomic<float> g_aspect{0.0f};

}  // namespace

void gfx_aspect_set(float aspect) { g_aspect.store(aspect, std::memory_order_relaxed); }
float gfx_aspect(void) { return g_aspect.load(std::memory_order_relaxed); }
