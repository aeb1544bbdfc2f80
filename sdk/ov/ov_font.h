// The shared system fonts: where they are found and how their containers are checked.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// The container key: word 0 of a font container XORed with it gives the file's mask, which
// unmasks the payload size (word 1) and the payload's first word.
constexpr u32 OV_XGLY_KEY = 0x4B5A5631u;

// The shared-font folder (KZV_SHARED_FONTS, else the program's shared-fonts folder, else the
// firmware folder beside the game data) into buf; returns buf.
const char *ov_shared_font_dir(char *buf, size_t size);
// The payload size of a font container of len bytes whose header checks, else 0.
u64 ov_xgly_size(const u8 *data, u64 len);
