// Stands in for scripts and the recorder until they exist: reads pass unchanged.
#include "input/input_script.h"

void script_apply(uint64_t *, int32_t *, int32_t *, int) {}
void rec_apply(uint64_t, const int32_t *, const int32_t *) {}
