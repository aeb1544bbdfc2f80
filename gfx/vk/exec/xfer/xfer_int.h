// Inside the transfer ops: resolved copy regions, the one-time warnings, the pending reports, the
// occlusion-query ring and the seams that let the ops run on the logging recorder.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "platform/plat_thread.h"

struct VkTexImage;

// One-time warnings: "vk: %s (logged once)" the first time a key is used.
enum : int { W_FORMAT = 0, W_REGION = 1, W_BUFFER = 2, W_OVERLAP = 3, W_COPY = 4, W_CLEAR = 5, W_QUERY = 6, XW_N = 7 };
void xfer_warn(int key, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

constexpr u64 CTR_TIMESTAMP = 0;
constexpr u64 CTR_SAMPLES_PASSED = 1;
// Texture storage: guest addresses from 0x8000000000 for 64 GiB. Nothing written there goes back
// to guest memory.
inline int in_tex_window(u64 addr) { return (addr >> 36) == 8; }

// A copy region resolved against a texture's image.
struct Sub {
  const VkTexImage *img;
  int aspect;  // 1 colour, 2 depth
  u32 level, layer0;
  u32 bpb, bw, bh;
  i32 x, y, z;
  u32 w, h, nz;
  u32 astc_bw, astc_bh;
};
// 1 when the region is valid (warned once per kind otherwise).
int sub_resolve(const tex_t *t, const view_t *v, int has_view, const QGXcopyRegion *r, Sub *s, int decoded_ok);
// The level's size.
u32 sub_level_w(const Sub &s);
u32 sub_level_h(const Sub &s);
u32 sub_level_d(const Sub &s);
// The layer range: a 3-D image gives layer 0, count 1, z offset z and depth nz; others layers
// from layer0 + z, count nz, z offset 0, depth 1.
void sub_layers(const Sub &s, VkImageSubresourceLayers *l, i32 *zoff, u32 *depth);
// Bytes of buffer a texture copy reads or writes: blocks * bpb + pitch * (hb * (nz - 1) + hb - 1);
// 0 when that does not fit in 64 bits.
u64 copy_bytes(u64 blocks, u64 bpb, u64 pitch, u64 hb, u64 nz);

// Calls of other components, replaceable by tests.
struct XferSeams {
  int (*resolve)(u64 addr, u64 size, VkMemSpan *out);       // vk_mem_resolve
  void (*barrier)(VkExec *ex);                               // pass end and the full barrier
  VkTexImage *(*tex_get)(const tex_t *t);                    // vk_texture_get
  void (*tex_written)(const tex_t *t, const Sub *s);         // the texture notices (s null: a clear)
  void (*completion)(u64 fence, void (*fn)(void *), void *); // vk_completion_add
  u64 (*fence_done)(void);                                   // vk_sync_fence_done
  void (*gpu_write)(VkExec *ex, u64 addr, u64 size);         // sees every note_gpu_write
  VkFormatFeatureFlags (*features)(VkFormat f);              // optimal-tiling features
  int (*at_submit)(void);                                    // qgx_report_at_submit
  u64 (*now)(void);                                          // rt_ticks
  // Occlusion queries: the pool (1 made; 0 refused, *why the line), results and host resets.
  int (*oq_make)(VkQueryPool *pool, VkQueryControlFlags *flags, const char **why, int *err);
  VkResult (*oq_results)(VkQueryPool pool, u32 first, u32 n, u64 *data);
  void (*oq_reset)(VkQueryPool pool, u32 first, u32 n);
  void (*warn)(int key, const char *text);  // sees every warning
};
extern XferSeams xfer_seams;

int x_resolve(u64 addr, u64 size, VkMemSpan *out);
void x_barrier(VkExec *ex);
VkTexImage *x_tex_get(const tex_t *t);
void x_tex_written(const tex_t *t, const Sub *s);
void x_completion(u64 fence, void (*fn)(void *), void *arg);
u64 x_fence_done(void);
VkFormatFeatureFlags x_features(VkFormat f);
u64 x_now(void);
// malloc, or the out-of-memory fatal end.
void *x_alloc(size_t n);
// A span moved to its pool's mirror when mirrors are on.
void x_pick(VkMemSpan *sp);

// The ops.
void copy_b2b(VkExec *ex, const p_copy_b2b *p);
void clear_buf(VkExec *ex, const p_clear_buf *p);
void copy_buffer_image(VkExec *ex, const p_copy_b2t *p, int to_image);
void copy_t2t(VkExec *ex, const p_copy_t2t *p);
void clear_tex(VkExec *ex, const p_clear_tex *p);
void signal_event(VkExec *ex, const p_signal_event *p);
void report_counter(VkExec *ex, const p_report_counter *p);
void reset_counter(VkExec *ex, const p_reset_counter *p);
void render_cond(VkExec *ex, const p_render_cond *p);
// The GPU writes [addr, addr + size) of guest memory when the command buffer runs.
void note_gpu_write(VkExec *ex, u64 addr, u64 size);

// ---- Reports and conditions ----

extern PlatMutex pending_lock;
// A report written by the command buffer of timeline value fence.
void pending_add(u64 addr, u64 fence, int unknown);
// 1 when a report at addr waits for a timeline value not yet reached (*unknown: its value only
// the GPU knows), newest first.
int pending_find(u64 addr, int *unknown);
// Value kinds of cond_eval: 0 unreadable, 1 read from guest memory, 2 pending (counts as 0),
// 3 pending with a value only the GPU knows.
int cond_eval(const p_render_cond *p, u64 *x, u64 *y, int *kx, int *ky);
// This thread's "again" flag.
extern thread_local int again;
// Tests: every report, group and pending entry forgotten; the knob and trace read again.
void report_test_reset(void);

// ---- Occlusion queries ----

constexpr u32 OQ_SLOTS = 4096;
// 1 when the pool is usable (made on first need).
int oq_ready(void);
// Ends the open query and closes the current segment (addr 0: without a report).
void oq_close(VkExec *ex, u64 addr, int reset);
// A samples-passed report (addr 0 when it has no address to write).
void oq_report(VkExec *ex, u64 addr, int has_addr);
void oq_reset_counter(VkExec *ex);
// Tests: the running count; slots still waiting for their results.
u64 oq_count_now(void);
int oq_busy_slots(void);
