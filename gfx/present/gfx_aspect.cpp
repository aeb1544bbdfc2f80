// The camera aspect ratio the game renders at. The game patches decide it at boot; the window
// reads it when it fits the picture, so it is kept here rather than asked of the patches.
#include <atomic>

#include "gfx/present/gfx_window.h"

namespace {

std::atomic<float> g_aspect{0.0f};

}  // namespace

void gfx_aspect_set(float aspect) { g_aspect.store(aspect, std::memory_order_relaxed); }
float gfx_aspect(void) { return g_aspect.load(std::memory_order_relaxed); }
