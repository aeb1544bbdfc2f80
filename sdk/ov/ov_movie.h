// What the movie service tells the rest of the runtime.
#pragma once

// 1 while the game's movie player decoded a full-screen frame within the last 29 frame ticks.
int ov_movie_playing(void);
// A cup's opening movie of that width begins (widths below 1280 are ignored).
void ov_cup_movie_begin(unsigned width);
// 1 while a full-screen cup movie plays and for a settling while after it ends.
int ov_cup_movie_guard(void);
