// Counters and tick timings of draw reuse, and the miss diagnostics of KZV_REUSE_WHY. Touched by
// the "vk replay" thread only.
#pragma once

#include "platform/plat_types.h"

struct VkExec;

struct RS2 {
  u64 tsc[2];   // set checks of looked-up draws; the whole replay of hits
  u64 lap[5];   // a hit's phases: textures, copy, window, sets, draw
  u64 vlap[2];  // validity checks (the first is used)
  u64 klap;     // key computation and lookup
  u64 hits, armed, stored;
  u64 bad[8];  // not cached, by RU_BAD_*
  u64 nocap;   // captures the recorder refused to begin
  u64 miss_none, miss_inputs, miss_destroy, miss_dep, miss_mem, miss_tex, miss_samp, miss_set;
  u64 check_ok, check_bad, check_hash;
  u64 win_why[64];  // refused windows by the recorder's reason
  u64 slap, alap;   // ru_draw_end; lookup to an armed capture
  u64 sets, sets_memo;
};
extern RS2 ru_rs;

// On the miss path of ru_draw, before a capture is armed: seen says a slot with the key was
// seen. Reads KZV_REUSE_WHY on its first call.
void ru_why_note(VkExec *ex, u32 op, const void *payload, u64 key, int seen);
// At the start of each submission while reuse is on: the recurrence line and the key-set turn.
void ru_why_submission(void);
