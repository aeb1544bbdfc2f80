// Render-target statistics (KZV_RTSTATS): one frame in n, every render pass's targets and every
// storage image a dispatch writes are copied to the host after they are written, and three
// workers look for NaN, infinite and single-valued contents, logging each new finding once.
#pragma once

#include <atomic>

#include "platform/plat_types.h"

struct VkExec;
struct VkPipeInfo;

// Fills the back end's hook entries.
void vk_rtstats_install(void);

// Non-zero while the workers run.
extern std::atomic<int> vk_rtstats_on;

// Reads KZV_RTSTATS (at the first recorded submission) and turns the checker on when set.
void vk_rtstats_init(void);
// One frame in n (1 for 0); starts the workers once.
void vk_rtstats_every(u32 n);
void vk_rtstats_pass_end(VkExec *ex);
void vk_rtstats_dispatch(VkExec *ex, const VkPipeInfo *info);
// Waits for the GPU and for every copy made so far to be scanned.
void vk_rtstats_flush(void);
// Findings of a rule (0 nan, 1 inf, 2 constant), logged or not.
u64 vk_rtstats_hits(int rule);
void vk_rtstats_shutdown(void);
