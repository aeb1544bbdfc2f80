// The test title's patch sets and patch page, shared by its description (the RtGame tables) and
// its guest code (the detours that test a set's on/off byte).
#pragma once

// Guest address of the 4096-byte patch page: the last page of the gap between main and subsdk0,
// inside the loader's module window but outside every module.
#define TITLE_PATCH_PAGE 0x7000FFF000ull

// The sets, in the order of the game code's table: name, setting, default.
#define TITLE_PATCH_SETS(X)               \
  X(ASPECT, "aspect", "KZV_ASPECT_PATCH", 0) \
  X(OUTPUT, "output", "KZV_OUTPUT_PATCH", 0) \
  X(SHADOW, "shadow", "KZV_SHADOW_PATCH", 0) \
  X(SEED, "seed", "KZV_SEED_PATCH", 0)       \
  X(CAMERA, "camera", "KZV_CAMERA_SKIP", 0)

#define TITLE_PATCH_INDEX(id, name, env, on) TITLE_SET_##id,
enum { TITLE_PATCH_SETS(TITLE_PATCH_INDEX) TITLE_NPATCH_SETS };
#undef TITLE_PATCH_INDEX
