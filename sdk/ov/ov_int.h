// Test hooks of the system services.
#pragma once

// Replaces the question "does the game data hold the texts of this two-letter language?"
// (romfs_has_language); NULL puts the game data's own answer back.
void ov_set_language_probe(int (*fn)(const char *lang));
// Forgets the loaded local account id, so the next account_uid loads it again from the profile
// folder of that moment (a test process uses several).
void account_forget(void);
// Forces ov_movie_playing on (1), or leaves it to the frame reads of the movie decoder (0).
void ov_test_movie_playing(int on);
// How many cup-movie beginnings (1280 pixels or wider) were announced.
unsigned ov_test_cup_movie_begins(void);
