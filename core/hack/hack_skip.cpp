// KZV_SKIP_MOVIES: told of every game data file the game opens.
#include "core/hack/hack.h"

// Movie skipping is not built yet.
void skip_file_opened(const char *) {}
