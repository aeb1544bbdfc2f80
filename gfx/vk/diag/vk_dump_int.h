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
  int stat_n, stat_open;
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
// Opens the folder: passes.txt and images.txt; failure ends the run.
void dump_open_dir(const char *d) REQUIRES(rec_lock);
// Clears the per-pass counters and entries.
void dump_pass_clear(void) REQUIRES(rec_lock);

// Back to an unarmed state (tests).
void vk_dump_test_reset(void);
