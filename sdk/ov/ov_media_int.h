// Test hooks of the Opus decoder, the shared fonts and the software keyboard.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// How many game Opus decoder objects have a libopus decoder now.
int ov_opus_decoder_count(void);
// Lets the next final-range mismatch write its line again.
void ov_opus_forget_range_log(void);

// Forgets every loaded shared font (their kernel-region blocks stay allocated), so the next
// address or size request loads from the folder of that moment.
void ov_font_forget(void);
