// Stand-in until the submission diff lands: always off.
#include "gfx/vk/rec/vk_rec_diff.h"

int rec_diff_on = 0;
void rec_diff_begin(void) {}
void rec_diff_packet(u32, const u64 *, u32, int, const u64 *, const u64 *, const u32 *, int) {}
void rec_diff_end(void) {}
int rec_diff_match(const u64 *, int, const u64 *, int, u8 *) { return 0; }
