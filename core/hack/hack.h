// The optional hacks that edit what the game sees: unlock-all, turbo, freeze, movie skip and a
// fixed seed. All start off.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// KZV_UNLOCK_ALL: edits the game's account save in place; the number of changes made (0 when
// the layout is unknown, which is logged).
int unlock_save(u8 *bytes, size_t n);

// Turbo (KZV_TURBO, KZV_TURBO_SPEED): applied at each present.
void turbo_poll(void);
// The guest system counter as the game sees it, from the real one: continuous, and running
// turbo_speed() times as fast. Any thread.
u64 turbo_clock(u64 real);
// The current speed (1 = normal).
int turbo_speed(void);
// 1 when the window should not show the present made at now_ns.
int turbo_drop_present(u64 now_ns);

// Freeze: freezes or resumes, letting frames frames through first (control pipe).
void freeze_set(int on, i64 frames);
// At each present, after the frame count: blocks while frozen (presenting thread only). A guest
// thread gives up its virtual core while it waits.
void freeze_present(void);

// Movie skip (KZV_SKIP_MOVIES): told of every game data file the game opens.
void skip_file_opened(const char *path);
// Told when the game closes its movie.
void skip_movie_closed(void);
// On each controller read: may press A (bit 0 of the button byte).
void skip_input(u8 *buttons);

// Fixed seed (KZV_SEED): the seed for the random generator constructed at return address lr,
// below 2^56; the same sequence per call site in every run with one seed. Without a seed, a
// fresh random value. Any thread.
u64 seed_tick(u64 lr);
// The fixed clock in seconds since 1970 when a seed is set: 1 and *out written, else 0.
int seed_time(u64 *out);
// The fixed entropy of sub-id sub when a seed is set: 1 and *out written, else 0.
int seed_random(u64 sub, u64 *out);
