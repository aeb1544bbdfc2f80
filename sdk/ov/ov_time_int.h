// Test hooks of the time service.
#pragma once

// Not initialised, and the location line is written again.
void time_test_reset(void);
