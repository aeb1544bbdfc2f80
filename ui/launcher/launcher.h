// What the program entry hands to the launcher, and how the launcher ends.
#pragma once

enum { LAUNCHER_QUIT = 0, LAUNCHER_PLAY = 1 };

void launcher_set_romfs(const char *path);
void launcher_set_exefs(const char *path);
void launcher_set_profile(const char *path);
void launcher_gb_install(const char *link);
int launcher_run(void);

