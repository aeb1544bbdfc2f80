// Whether the game is in a race, learnt from the start functions of its scene-sequence nodes.
#pragma once

#include "platform/plat_types.h"

// Points the sequence nodes' start functions at the patch page's node slots (at boot).
void race_scene_init(u64 patch_page);
// Binds the 16 node slots to their hooks (when the host functions are sealed).
void race_scene_host(u64 patch_page);
// 1 while a race runs; lock-free, any thread.
int race_scene_on(void);
