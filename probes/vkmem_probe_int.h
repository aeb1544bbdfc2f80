// What the parts of --probe-vkmem share: the random generator, the counters of the summary
// lines, the reference block-linear layout and the cases of each part.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

namespace vkmem_probe {

extern u64 g_rng;            // the generator's state
extern u32 g_cases;          // deswizzle cases done: shapes, levels of the whole texture, boxes
extern u32 g_astc_blocks;    // ASTC blocks decoded and checked
extern u32 n_mapped, n_supported, n_unsupported, n_unmapped, n_fallback;  // the formats case
extern u32 g_gpu_checks;     // GPU checks passed
extern u64 g_gpu_seen;       // pages the write watch reported after the GPU copy
extern u64 g_rf_seen[2];     // ... after the buffered and the unbuffered file read

// One step of the xorshift generator; the byte is bits 32 to 39 of the new state.
u8 rnd8(void);
void rnd_fill(void *p, size_t n);

// Prints "probe-vkmem: FAIL ", the message and a line end.
void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Bytes of a block-linear image of row_bytes x rows x slices with tile shifts th and td.
u64 bl_size(u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td);
// The layout the copy routine must produce, written byte by byte from its definition: tiles with
// x fastest, then tile rows, then tile slices; GOB rows, then GOB slices inside a tile; the
// GOB's byte order inside. Bytes outside the image are not written.
void ref_swizzle(const u8 *lin, u8 *bl, u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td);

// The parts, in run order; each returns 1 after printing its first failure.
int test_deswizzle(void);  // swizzle shapes and the whole-texture case
int test_box(void);
int test_astc(void);
int test_formats(void);  // after vk_init: the format table on this GPU
int test_gpu(void);

}  // namespace vkmem_probe
