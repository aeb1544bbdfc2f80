// The one-frame render dump (KZV_DUMP, or the control socket's "dump" command): every render
// pass of the chosen frame with its draws grouped by pipeline and bound resources, every dispatch,
// copy and clear, the passes' pipeline statistics, the render targets and the images dispatches
// write as pictures, and the SPIR-V of every shader met; earlier frames can be logged in text.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

struct VkExec;
struct VkPipeState;
struct VkPipeInfo;
struct GfxShader;
struct p_dispatch;

// 1 once a dump has been set up; never cleared. The replay calls the hooks below only while set.
extern std::atomic<int> vk_dump_armed;

// On the replay's first submission: reads the settings and arms the dump when KZV_DUMP names a
// frame.
void vk_dump_init(void);
// Before each draw.
void vk_dump_draw(VkExec *ex, const VkPipeState *s, VkPipeline p, const VkPipeInfo *info);
// After each draw: the draw snapshot of colour target 0 when the draw was selected.
void vk_dump_draw_after(VkExec *ex);
// At the start of a render pass, and at its end (close, then end).
void vk_dump_pass_begin(VkExec *ex);
void vk_dump_pass_close(VkExec *ex);
void vk_dump_pass_end(VkExec *ex);
// After each dispatch is recorded.
void vk_dump_dispatch(VkExec *ex, const GfxShader *cs, VkPipeline p, const VkPipeInfo *info, const p_dispatch *d);
// After every dispatch, armed or not: the log of 3D images written by compute (KZV_TRACE_3D).
void vk_trace_3d_writes(VkExec *ex, const GfxShader *cs, const VkPipeInfo *info, const p_dispatch *d);
// For each transfer op.
void vk_dump_copy(VkExec *ex, u32 op, const void *payload);
// At each present, with its frame number: the dump ends with its frame.
void vk_dump_present(u64 frame);
// The control socket's "dump": a dump into folder d of the frame after next (after log_n more
// frames logged in text when log_n > 0); 1 when armed, 0 while one is pending, -1 when the folder
// cannot be written.
int vk_dump_rearm(const char *d, int ubo, int luts, int log_n);
// The 64-bit FNV-1a of the shader's SPIR-V; 0 for none.
u64 shader_hash(const GfxShader *s);
// Closes the files of a dump still open and drops the statistics queries (back-end shutdown).
void vk_dump_close(void);
// Puts the dump's hooks into vk_hooks.
void vk_dump_install(void);
