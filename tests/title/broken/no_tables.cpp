// A shared library that loads but does not export the game code's tables.
extern "C" int kzvgame_not_the_tables(void) { return 0; }
