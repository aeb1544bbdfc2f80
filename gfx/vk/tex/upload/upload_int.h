// Inside the texture upload: its counters, the storage helpers its files share, and the hooks its
// tests use.
#pragma once

#include "gfx/vk/tex/reg/tex_reg_int.h"

// Upload and freshness-check counters.
struct UpCounters {
  u64 n_uploads, n_reuploads;            // since the start
  u64 ru_n, ru_bytes, ru_ns;             // re-uploads since the last report
  u64 ru_wt_n, ru_wt_bytes, ru_wt_ns;    // of those, after texel writes by the game
  u64 n_checks;                          // freshness checks through slots since the last report
};
extern UpCounters up_cnt GUARDED_BY(tex_lock);

// The storage exists and the host may read all of it.
int up_storage_there(const Tex *e);
// The 64-bit hash of an entry's storage (up_storage_there must hold).
u64 up_storage_hash(const Tex *e);

// The ASTC block that decodes to transparent black (0, 0, 0, 0) in every texel, whatever the
// footprint and colour space: an LDR void-extent block of zero colour.
void astc_void_block(u8 out[16]);
// Fills n bytes (whole blocks) with that block.
void astc_void_fill(u8 *dst, u64 n);

// Check mode of the GPU ASTC decoder: the raw blocks saved before recording and a read-back of
// the GPU's decode, compared with the CPU's decode of the same blocks once the batch has run.
struct UpAstcCheck {
  int on;
  u8 *raw;                 // copy of the staging bytes
  VkBuffer readback;       // the decoded RGBA8 of every region, one after the other
  VmaAllocation rb_alloc;
  const u8 *rb_map;
};
// Takes the read-back buffer (decoded bytes) and room for the raw copy (raw bytes).
void up_astc_check_begin(UpAstcCheck *c, u64 decoded, u64 raw);
// Sends the batch and waits; when the decode was recorded, compares every region, counts, logs;
// frees what begin took.
void up_astc_check_end(const Tex *e, UpAstcCheck *c, const VkAstcRegion *r, u32 n, int recorded) REQUIRES(tex_lock);
// The totals of the checks: textures checked, texels compared, textures that differ.
void up_astc_check_totals(u64 *textures, u64 *texels, u64 *differ);

// KZV_ASTC_PROBE_LEVEL: the destination level whose ASTC copies are read back and described, -1
// off (read once).
int up_astc_probe_level(void);
// Tests: the probe and log budgets of ASTC copies start over.
void up_astc_copy_test_reset(void);

// A re-encoded ASTC upload (BC7, every level, block-linear, not checked against the CPU) filled
// from the precomputed BC7 store: 1 when the image got its texels that way; otherwise 0, and a
// texture the store lacks is recorded for the offline encoder.
int up_texpre(Tex *e, int check) REQUIRES(tex_lock);

// Hands a level-0 upload of a single-slice entry (its linear pixels at lin, rows `row` bytes
// apart) to the button sheet's redraw, and remembers the entry's address when it was the sheet.
void up_glyphs_apply(const Tex *e, u8 *lin, u64 row) REQUIRES(tex_lock);
// Tests: the sheet is unknown again.
void up_glyphs_test_reset(void);

// The upload log line after an upload (when its budget and frame allow).
void up_log_upload(const Tex *e, int again) REQUIRES(tex_lock);

// Forgets the settings read once (tests).
void up_settings_reset(void);

// Tests: settings read once are read again and the counters start over.
void tex_upload_test_reset(void);
// Tests: the copy regions recorded by the last upload.
u32 tex_upload_test_regions(void);
