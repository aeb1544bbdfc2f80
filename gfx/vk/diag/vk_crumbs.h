// GPU breadcrumbs: numbered marks around upload batches, render passes, named operations,
// dispatches and (with KZV_GPU_CRUMBS_DRAW) draws, each described in a host ring and written by
// the GPU as it starts and finishes them, so that a hang or a lost device can be placed.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Fills the back end's breadcrumb hook entries.
void vk_crumbs_install(void);

void vk_crumbs_init(void);
void vk_crumbs_release(void);
// Kinds: 0 render pass, 1 dispatch, 2 upload batch, 3 named operation, 4 draw. 0: no mark made.
u32 vk_crumb_begin(VkCommandBuffer cb, int kind, u32 w, u32 h, u32 d, u32 ncolor, const VkFormat *color,
                   VkFormat depth);
u32 vk_crumb_op(VkCommandBuffer cb, const char *what, u32 w, u32 h);
void vk_crumb_end(VkCommandBuffer cb, int kind, u32 id);
// The 32-byte key of a dispatch's compute program.
void vk_crumb_cs(u32 id, const u8 *cs);
// With draw marks on: ends this thread's previous draw mark in cb and begins one for this draw
// (vertex and fragment program keys, fs may be null; count 0x7FFFFFFF for an indirect draw).
void vk_crumb_draw(VkCommandBuffer cb, const u8 *vs, const u8 *fs, u32 count);
// The arguments of the indirect draw just marked.
void vk_crumb_draw_ind(u64 ind, u64 count, u32 max);
// After a device loss (once per process) and at a hang.
void vk_crumbs_report(void);
void vk_crumbs_report_hang(void);
