// The sequence watch: when the game's watched sequence (the world's clock) started, and the
// frames that diagnostics probe.
#pragma once

#include "platform/plat_types.h"

// Starts the watch (only when KZV_SEQ_WATCH is on or KZV_QUICK_RACE is not "off").
void seqwatch_init(void);
// Microseconds since the watched game sequence started; -1 before.
i64 seqwatch_since_us(void);
// 1 when the watch has an until point to wait for, so that the world clock may start; 0 when the
// world clock stays at -1 for the whole run.
int seqwatch_until_set(void);
// 1 while the current frame lies in one of the configured probe windows, else 0.
int seqwatch_probe(void);
// A video stream reached its end (the movie decoder, any thread); a sequence hold waiting for a
// movie lets go once.
void seqwatch_movie_end(void);
// How many video streams have ended so far.
u64 seqwatch_movie_ends(void);
