// Rewrites of SPIR-V modules made just before a shader module is created: binding numbers and
// descriptor sets, dual-source colour output, added vertex outputs, the alpha test, interlock and
// cull-distance clean-up, and workgroup memory that fits the device.
//
// Each rewrite reads `words` (n 32-bit words) and never changes it. When it changes something it
// returns a new module allocated with malloc (the caller frees it) and its length in *out_n;
// null means nothing to change or the change cannot be made, and the caller keeps its module.
// Input words are outside bytes: a malformed module gives null, never a read past its end.
#pragma once

#include <cstddef>

#include "gfx/vk/pipe/store/gfx_shader.h"
#include "platform/plat_types.h"

// A copy in which every non-zero Binding decoration gets `off` added (binding 0 stays); null only
// when memory runs out. The result has n words.
u32 *spirv_rebind(const u32 *words, size_t n, u32 off);
// A copy in which every DescriptorSet decoration names `set`; null only when memory runs out.
u32 *spirv_set(const u32 *words, size_t n, u32 set);
// Moves the Output variable at location 1 to location 0, index 1.
u32 *spirv_dual_source(const u32 *words, size_t n, size_t *out_n);
// Adds a zero-initialised Output variable for every location of `missing`, typed by io[location].
u32 *spirv_add_outputs(const u32 *words, size_t n, u32 missing, const GfxShaderIo *io, size_t *out_n);
// Removes interlock declarations nothing uses and a cull-distance member beyond the device limit.
u32 *spirv_fixup(const u32 *words, size_t n, size_t *out_n);
// Discards the fragments whose colour-0 alpha fails `func` (0 never passes, 1 to 6 less, equal,
// less-or-equal, greater, not-equal, greater-or-equal) against `ref`; func 7 or more: no test.
u32 *spirv_alpha_test(const u32 *words, size_t n, u32 func, float ref, size_t *out_n);
// Fits the workgroup memory into `limit` bytes and fills the wrap markers; *from and *to receive
// the workgroup bytes before and after. Without a new module (null) both receive the module's
// own bytes (0 when it could not be read), which may still exceed `limit`.
u32 *spirv_clamp_shared(const u32 *words, size_t n, u32 limit, size_t *out_n, u32 *from, u32 *to);
// 1 when the module declares a subgroup capability.
int uses_subgroup_ops(const u32 *words, size_t n);
