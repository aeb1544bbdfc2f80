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

// The upload log line after an upload (when its budget and frame allow).
void up_log_upload(const Tex *e, int again) REQUIRES(tex_lock);

// Forgets the settings read once (tests).
void up_settings_reset(void);

// Tests: settings read once are read again and the counters start over.
void tex_upload_test_reset(void);
// Tests: the copy regions recorded by the last upload.
u32 tex_upload_test_regions(void);
