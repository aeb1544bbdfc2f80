// Diagnostics of shadow storage, all off.
#include <cstdlib>

#include "gfx/vk/mem/shadow/shadow_int.h"

// With these stubs nothing is recorded or compared: the levels read 0, and race_check answers 0,
// the value for no reader to wait for.
std::atomic<int> race_on, lost_on;
std::atomic<u64> watch_hi;

int race_notes_on(void) { return 0; }
void race_note(PoolRec *, u64, u64) {}
int race_level(void) { return 0; }
u64 race_check(PoolRec *, u64, u64, u64, const u8 *) { return 0; }
void race_wait(u64) {}
void race_log(u64) {}
void watch_init(void) {}
void watch_copy(PoolRec *, u64, u64, u64) {}
void watch_event(const char *, u64, u64, u64, u64) {}
int lost_level(void) { return 0; }
void lost_skip(PoolRec *, u64, u64, int) {}
u8 *lost_base(u64, u64) { return nullptr; }
// The call takes ownership of base, so it is freed here too; for the null from lost_base that does
// nothing.
void lost_writeback(u64, u64, const u8 *, u8 *base) { free(base); }
void lost_check(void) {}
void lost_forget(PoolRec *) {}
void diag_reset(void) {}
void vk_mem_lost_watch(PoolRec *, u64, u64, u32) {}
void vk_mem_lost_log(u64) {}
