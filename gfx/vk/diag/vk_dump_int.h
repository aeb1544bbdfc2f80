// Inside the frame dump: its state under the record lock, the growable text of descriptions, and
// what the tests reach.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdarg>
#include <cstdio>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

struct VkExec;
struct VkExecTarget;
struct VkPipeInfo;

// A growable text; failure to grow ends the run ("vk_dump: out of memory").
struct DumpText {
  char *p;
  size_t n, cap;
};
void dt_printf(DumpText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dt_free(DumpText *t);

// One group of draws of a pass: a pipeline and the resources its bindings name.
struct Ent {
  VkPipeline p;
  u64 th;
  int draws;
  char *text;
};
struct OverFs {
  u64 fs;
  int draws;
};

constexpr int DUMP_ENTS = 48;
constexpr int DUMP_OVER_FS = 64;
constexpr int DUMP_QUERIES = 512;
constexpr int DUMP_PASS_CAP = 400;

struct DumpState {
  u64 log_from;
  int finished;
  char dump_dir[400];
  FILE *passes_f;
  u32 gen;  // raised at each folder opened
  int seq, pass_draws;
  Ent ents[DUMP_ENTS];
  int nents, ents_over;
  OverFs over_fs[DUMP_OVER_FS];
  int n_over_fs;
  int skip_runs, luts_only, dump_ubo;
  u64 last_targets;
  const char *pass_skip;
  int copied;
  VkQueryPool stat_pool;
  int stat_failed;
  int stat_n = 0, stat_open = -1;  // queries used; the open pass's, -1 none
  int stat_pass[DUMP_QUERIES];
};

extern PlatMutex rec_lock;
extern DumpState dst GUARDED_BY(rec_lock);

// 2 in the dumped frame, 1 in a logged one, 0 otherwise.
int dump_frame_kind(void) REQUIRES(rec_lock);
// The binding description of a pipeline (one line per binding).
void dump_bindings(DumpText *t, VkExec *ex, const VkPipeInfo *info) REQUIRES(rec_lock);
// The description of a draw group's first draw.
void dump_draw_text(DumpText *t, VkExec *ex, const struct VkPipeState *s, const VkPipeInfo *info) REQUIRES(rec_lock);
// The texture-set hash of a pipeline's bindings.
u64 dump_tex_hash(const VkExec *ex, const VkPipeInfo *info);
// The dumped frame's readbacks of the images a dispatch writes, with their lines.
void dump_written_images(VkExec *ex, const VkPipeInfo *info, int pass) REQUIRES(rec_lock);
// Opens the folder (made with its parents): passes.txt and images.txt; 0 when either cannot be
// written (nothing changed then); the other ends the run instead.
int dump_try_open_dir(const char *d) REQUIRES(rec_lock);
void dump_open_dir(const char *d) REQUIRES(rec_lock);
// Clears the per-pass counters and entries.
void dump_pass_clear(void) REQUIRES(rec_lock);

// Rows first..first+n-1 of the buffer at addr (size bytes) in fmt ("%s[%llu]" and four floats):
// the prefix fixed, else a new line before every fourth row; rows past the size or unreadable
// end the list.
void dump_rows(DumpText *t, u64 addr, u64 size, u64 first, u64 n, const char *fmt, const char *fixed);
// A uniform buffer's rows for its binding line (32 rows, the rows the setting names as "a-b", up to
// 16 later rows holding values that are not finite), or " (not mapped)"; ends the line.
void dump_ubo_text(DumpText *t, u64 addr, u64 size, const char *rows_setting);

// Sampled images: noted while bindings are described in the dumped frame, read back at the end
// of the pass or dispatch (or forgotten when it has a skip reason and only volumes are wanted).
void dump_lut_note(int id, const struct VkTexImage *img, int storage) REQUIRES(rec_lock);
void dump_luts_end(VkExec *ex, int pass, int read) REQUIRES(rec_lock);
// A volume a dispatch wrote is read again where it is next sampled.
void dump_lut_written(VkImage image) REQUIRES(rec_lock);
// KZV_DUMP_TEX's entries (at start).
void dump_luts_setting(const char *v) REQUIRES(rec_lock);
void dump_luts_reset(void) REQUIRES(rec_lock);

// The uniform-buffer trace: KZV_TRACE_UBO read and its file opened (at start), a draw's record,
// the file closed.
void dump_trace_ubo_init(void) REQUIRES(rec_lock);
void dump_trace_ubo_draw(VkExec *ex, const struct VkPipeState *s) REQUIRES(rec_lock);
void dump_trace_ubo_close(void) REQUIRES(rec_lock);

// The buffer watch: KZV_DUMP_BUF read and bufs.txt opened in the dump's folder (a dump armed at
// start only), closed at that dump's end; a snapshot after pass `pass`; a snapshot's bytes
// arriving (the completion's part, which the tests feed).
void dump_buf_init(const char *dir) REQUIRES(rec_lock);
void dump_buf_close(void);
void buf_snap(VkExec *ex, int pass) REQUIRES(rec_lock);
void dump_buf_arrived(const u8 *map, u64 size, int pass);
void dump_buf_test_reset(void);

// Draw snapshots: KZV_DUMP_DRAWS and _RECT read, the run and count forgotten (at arming); a draw
// of the dumped or logged frames before it is recorded; the skip reason of a pass ending.
void draws_init(void) REQUIRES(rec_lock);
void draws_reset(void) REQUIRES(rec_lock);
void draws_select(VkExec *ex, const struct VkPipeState *s, int pass) REQUIRES(rec_lock);
const char *draws_pass_end(u64 sig, const char *skip) REQUIRES(rec_lock);
// What draws_init read (tests).
void draws_test_state(u64 *fs, int *lo, int *hi, int *rect);
// The targets' signature of a pass (t0..t7, depth: image, level, first layer).
u64 dump_targets_signature(const VkExec *ex);

// Back to an unarmed state (tests).
void vk_dump_test_reset(void);
