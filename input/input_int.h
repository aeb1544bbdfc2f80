// Test hooks of input.
#pragma once

// Holds the hotkeys whose bits are set (bit HACK_KEY_TURBO, ...) and releases the others, as a
// focused window's key events would; 0 releases them all.
void input_test_hack_keys(unsigned mask);
