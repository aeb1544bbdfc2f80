// The recorded-submission diff (KZV_REC_DIFF): how much of each submission repeats an earlier one.
#pragma once

#include "platform/plat_types.h"

extern int rec_diff_on;
void rec_diff_begin(void);
void rec_diff_packet(u32 op, const u64 *payload, u32 words, int is_draw, const u64 *ring_start, const u64 *ring_end,
                     const u32 *loose, int nloose);
void rec_diff_end(void);
// The size of the multiset intersection of a[n] and b[m]; mark[i] = 1 for each matched a[i].
int rec_diff_match(const u64 *a, int n, const u64 *b, int m, u8 *mark);
