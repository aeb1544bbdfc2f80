// Pictures for screenshots: PNG files of 8-bit RGBA texels, and what every PNG the program writes
// is made of (chunks, their CRC-32, the zlib stream's Adler-32).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Writes a w × h picture (rows of 4 bytes a texel, tightly packed, top row first) to path,
// replacing it atomically. 1 on success; 0 with the cause in err otherwise.
int diag_png_write(const char *path, const u8 *rgba, u32 w, u32 h, char *err, size_t errsz);
// The same picture as a whole PNG file in memory (free with free()); null with the cause in err.
u8 *diag_png_encode(const u8 *rgba, u32 w, u32 h, size_t *size, char *err, size_t errsz);
// diag_png_write for callers that cannot go on without the picture: returns only on success and
// ends the run otherwise ("boot: out of memory for the shot", "boot: cannot write PATH").
void rt_write_png(const char *path, const u8 *rgba, u32 w, u32 h);

// The CRC-32 of PNG chunks (reflected polynomial 0xEDB88320, all ones in and out).
u32 diag_crc32(const u8 *p, size_t n);
// The Adler-32 that ends a zlib stream.
u32 diag_adler32(const u8 *p, size_t n);
void diag_be32(u8 *p, u32 v);
// Appends a chunk (length, type, data, CRC over type and data) at out; returns its end. out
// must have room for n + 12 bytes; data may lie at out + 8 already.
u8 *diag_png_chunk(u8 *out, const char *type, const u8 *data, u32 n);
// The 8-byte signature that starts every PNG file.
extern const u8 diag_png_sig[8];
// Writes the signature and the IHDR chunk of an 8-bit picture of colour type color (2 RGB,
// 6 RGBA) at out (33 bytes); returns their end.
u8 *diag_png_head(u8 *out, u32 w, u32 h, u8 color);
