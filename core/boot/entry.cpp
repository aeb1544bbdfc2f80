// Returns 0 at once, without reading its arguments or starting anything.
int rt_main(int argc, char **argv) { return 0; }
