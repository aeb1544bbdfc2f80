// The "vk shadow" thread inside: its base round and what its tests look at.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/shadow_int.h"

// EARLY_BASE_ANY: -1 unread, else 0 off, 1 on, 2 in the B blocks. Off, an early base is taken
// only for a pool synced for the write's own recording and not listed again since.
extern std::atomic<int> early_any_mode;

// The thread's base round: merge writes of the current part get their bases early unless a
// pending write of another part overlaps them.
void early_base_round(void) REQUIRES(shadow_lock);

// Tests: 1 while a "vk shadow" thread exists (0 as soon as a stop began); a function the thread
// calls in each working round after its pool sync, with shadow_lock held; rounds the thread
// gave up to a waiting sync.
int early_running(void);
extern std::atomic<void (*)(void)> early_round_test;
extern std::atomic<u64> early_yields;
