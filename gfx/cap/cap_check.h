// Checks of capture records read from a file, before anything is allocated for them or handed on.
#pragma once

#include "gfx/cap/cap.h"

// The name a record type goes by in messages and the replay's timing line ("unknown" for others).
const char *cap_type_name(u32 type);
// Whether a record of this type may have this payload size at all: null when it may, else why
// not. Fixed records must have their exact size; no record may exceed kCapRecordMax bytes.
const char *cap_check_size(u32 type, u64 size);
// The whole payload, read: null when it may be applied, else why not. Lengths and counts must
// add up to the payload, ranges of guest memory lie inside the guest regions (in_guest decides),
// slot ids are at most 0xFFFFF, texture records are laid out as their description gives, and a
// submit's recordings are whole op streams whose texture pointers sit on texture fields.
const char *cap_check(u32 type, const u8 *p, u64 size, int (*in_guest)(u64 addr, u64 len));

inline constexpr u64 kCapRecordMax = 1ull << 30;
inline constexpr u32 kCapSlotMax = 0xFFFFF;
