// A console program stage: its stage code, its length and its key (the name of its prepared
// shader files).
#pragma once

#include "platform/plat_types.h"

enum { QGX2_CONTROL_BYTES = 216 };

// The stage code of a program stage: the 16-bit stage field of the control section when it is
// below 8, else 5 (compute).
int qgx2_program_stage(const u8 *control, const u8 *code);
// The program length in bytes: where the code ends, at most the control section's code size.
u32 qgx2_program_length(const u8 *control, const u8 *code);
// SHA-256 over the 216 control bytes followed by the first qgx2_program_length bytes of code.
void qgx2_program_key(const u8 *control, const u8 *code, u8 key[32]);
