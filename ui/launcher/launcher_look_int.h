// Inside the launcher's look: the animations' clock for tests.
#pragma once

// Replaces the clock (null: the platform's again).
void launcher_test_clock(double (*now)(void));
