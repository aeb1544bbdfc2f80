// Stands in for the controllers' Bluetooth transport until it exists: nothing starts.
#include "input/input_c2.h"

void corvel2_start(void) {}
