// The present lock: guards the swapchain and everything made for it (the flip queue, captures,
// shots, thumbnails). Whoever holds it may take the queue lock inside it; code that holds the
// queue lock never takes it.
#pragma once

#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_thread.h"

extern PlatRMutex g_pl ACQUIRED_BEFORE(g_ql);
