// Stands in for the motion code until it exists: no sensor slot to clear.
#include "input/input_motion.h"

void motion_slot_clear(int) {}
