// Placeholders until turbo, freeze, movie skip and the fixed seed are built.
#include "core/hack/hack.h"

void turbo_poll(void) {}
u64 turbo_clock(u64 real) { return real; }
int turbo_speed(void) { return 1; }
int turbo_drop_present(u64) { return 0; }
void freeze_set(int, i64) {}
void freeze_present(void) {}
void skip_movie_closed(void) {}
void skip_input(u8 *) {}
u64 seed_tick(u64 lr) { return lr; }
int seed_time(u64 *) { return 0; }
int seed_random(u64, u64 *) { return 0; }
