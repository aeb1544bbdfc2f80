// State slots of the owned command buffer and captured draw windows that can be emitted again.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

enum { SL_N_ = 112 };

// A captured window; owned by the caller, independent of where it was captured.
struct RecWin {
  u64 before[128];  // slot hashes at capture start
  u64 written[2];   // slots the window sets
  u32 nwords, nreloc, npk;
  u16 reloc[64];
  u64 words[384];
  u32 npair;
  u16 pk_pair[49];
  u8 psl[128];
  u64 ph[128];
};

extern int rec_slots_on;  // slot tracking (set by draw reuse)
void rec_slot_note(u32 op, const u64 *payload, u32 words);
void rec_slots_reset(void);
int rec_cap_begin(VkCommandBuffer cb, RecWin *w);
int rec_cap_end(void);
int rec_cap_why(void);
void rec_cap_note_fallback(void);
int rec_slots_match(const u8 *slots, const u64 *hashes, int n);
void rec_win_emit(VkCommandBuffer cb, const RecWin *w, int from, int to);
