// Compute input hashing (KZV_CS_HASH) and the uniform-buffer watch (KZV_UBO_WATCH): tools for
// finding a dispatch whose inputs on the GPU differ from what the game wrote. The first copies
// the storage buffers and indirect arguments of dispatches from chosen call sites before and
// after the dispatch and logs their hashes ("csh:"); the second logs the first 32 words of chosen
// uniform buffers once a frame as compute dispatches bind them ("uw:").
#pragma once

#include "platform/plat_types.h"

struct VkExec;

// Fills the back end's hook entries.
void vk_cs_hash_install(void);

// Reads the settings at the first call; 1 when caller is one of the chosen call sites.
int vk_cs_hash_wanted(u64 caller);
// Records the copies of one hashed dispatch (ind: the indirect arguments' guest address, 0 for a
// direct dispatch; post: after the dispatch) and queues their report at the submission's fence.
void vk_cs_hash(VkExec *ex, u64 caller, u64 ind, int post);
// Checks the uniform-buffer bindings of one stage (5: compute) against the watched addresses.
void vk_ubo_watch(VkExec *ex, int stage);
