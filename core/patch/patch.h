// The game patches: the patch page in guest memory whose branch slots lead from the translated
// game's detours to our hooks, which patch sets are on, and the picture decisions (camera aspect,
// output size, shadow maps) that the hooks apply.
#pragma once

#include "platform/plat_types.h"

// Offsets of the patch page's branch slots and data words (slots are 16 bytes apart).
enum : u64 {
  PATCH_RACE_NODE = 0xE00,  // + 16 k for race-scene node k (0 to 15)
  PATCH_UI_ROWS2 = 0xF40,
  PATCH_CAMERA_EVENT = 0xF50,
  PATCH_UI_ROWS = 0xF60,
  PATCH_UI_PROJ = 0xF70,
  PATCH_ASPECT = 0xF80,
  PATCH_SHADOW_POOL = 0xF90,
  PATCH_FRAME_UPDATE = 0xFA0,
  PATCH_SEED_TICK = 0xFB0,
  PATCH_SHADOW_RB = 0xFC0,
  PATCH_OUT_WIDTH = 0xFD0,   // 32-bit data
  PATCH_OUT_HEIGHT = 0xFD4,  // 32-bit data
  PATCH_ZSTD_STREAM = 0xFE0,
  PATCH_ZSTD_MULTIFRAME = 0xFF0,
};

// At boot, after linking: commits the patch page, decides the patch sets and the picture, installs
// the frame-pacing hook. Nothing without patch sets.
void rt_patches_init(void);
// Binds the patch page's branch slots to the hooks; run when the host-function table is sealed,
// before the dispatcher is built. Nothing without patch sets.
void rt_patch_hosts(void);
// Turns a patch set on or off; an index outside the game's sets is ignored.
void rt_patch_switch(int set, int on);
