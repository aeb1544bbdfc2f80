// Compute input hashing: one hashed copy, its report, and test hooks.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

struct CsCopy {
  u64 frame, caller;
  u64 addr[17];
  u32 sz[17], at[17];
  u64 seq;
  u32 uh[18];
  u64 ua[18];
  u32 us[18];
  u32 gh[17];
  int post;
  VkBuffer host;
  VmaAllocation alloc;
  const u8 *map;
};

// The number of a hashed dispatch among those of its frame, from 1; the copy after a dispatch
// (post) has the number of the one before it.
u64 csh_next_seq(u64 frame, int post);
// The 32-bit hash of n bytes (the low half of 64-bit FNV-1a).
u32 csh_hash(const void *p, u64 n);
// The report's line of a copy whose staging bytes are at map (dump: the folder for "pre" copies,
// or null).
void csh_report(const CsCopy *c, const char *dump);

// Forgets the watch's settings, frames and line count.
void ubo_watch_reset(void);
// Forgets the settings of both tools; the next call reads them again.
void vk_cs_hash_test_reset(void);
