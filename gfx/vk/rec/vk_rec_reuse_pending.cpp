// Stand-in until state slots and draw windows land: tracking off, every capture refused.
#include "gfx/vk/rec/vk_rec_reuse.h"

int rec_slots_on = 0;
void rec_slot_note(u32, const u64 *, u32) {}
void rec_slots_reset(void) {}
int rec_cap_begin(VkCommandBuffer, RecWin *) { return 0; }
int rec_cap_end(void) { return 0; }
int rec_cap_why(void) { return 62; }
void rec_cap_note_fallback(void) {}
int rec_slots_match(const u8 *, const u64 *, int) { return 0; }
void rec_win_emit(VkCommandBuffer, const RecWin *, int, int) {}
