// Stand-in until draw capture and emission land on the recorder's ring: every capture refused.
#include "gfx/vk/rec/vk_rec_reuse.h"

int rec_cap_begin(VkCommandBuffer, RecWin *) { return 0; }
int rec_cap_end(void) { return 0; }
int rec_cap_why(void) { return 62; }
void rec_cap_note_fallback(void) {}
void rec_win_emit(VkCommandBuffer, const RecWin *, int, int) {}
