// The replay's texture descriptors on a device that is already up, without the test framework:
// what the descriptor tests' fixture and the benchmarks share. Textures live in the GPU-only
// range, so no guest memory is checked; the zero buffer and the dummies are made for the run and
// destroyed with every texture entry at its end.
#pragma once

#include "gfx/vk/exec/desc/desc_int.h"

// Installs the texture and view hooks, forgets the slots, the memo and the once-read settings,
// makes the dummies; the replay state a draw reads, zeroed (freed by desc_rig_down).
VkExec *desc_rig_up(void);
// Destroys every texture entry and the dummies when the device is up, then forgets the slots and
// frees ex.
void desc_rig_down(VkExec *ex, int device_up);
// A texture in the GPU-only range at offset off, with a swizzle that is not the identity.
tex_t desc_rig_gpu(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels = 1, u64 off = 0);
// Registers t at texture slot id (with view v when given) and a default sampler at slot sid;
// the handle a binding holds.
u64 desc_rig_reg(int id, const tex_t &t, const view_t *v = nullptr, int sid = 1);
// Destroys every texture entry now, as the texture code does.
void desc_rig_destroy_all(void);
// Waits for the upload batch and destroys what the GPU has passed.
void desc_rig_settle(void);
