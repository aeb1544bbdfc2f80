// The graphics back-end interface and the graphics side's process-wide counters.
#pragma once

#include "platform/plat_types.h"

// Seven counters, changed by atomic additions, read by plain loads.
struct GfxStats {
  u64 frames;             // frames presented
  u64 qgx_calls;          // API entry-point calls, in steps of 1024 per thread
  u64 qgx_distinct;       // API entry points called at least once
  u64 unimplemented;      // calls that reached missing functionality
  u64 validation_errors;  // errors reported by the graphics driver's validation
  u64 shader_failures;    // shaders that failed to be prepared
  u64 draws_skipped;      // draws not executed
};

extern GfxStats gfx_counters;
// A copy of gfx_counters.
GfxStats gfx_stats(void);

struct pool_t;
struct tex_t;
struct view_t;
struct prog_t;
struct samp_par;
struct qgx_mapping_t;
struct QGXcopyRegion;

// Everything the front end cannot do by itself goes through one immutable table of a back end.
// Fences are u64 values that grow with every submit; a fence is done when the GPU work of its
// submit and of all before it has finished.
struct GfxBackend {
  const char *name;  // used in log lines
  // Accepts (non-zero) or refuses (0) a pool whose record is complete.
  int (*pool_init)(pool_t *pool);
  // The pool is going away; called before its window span or own storage is given back.
  void (*pool_fini)(pool_t *pool);
  // Applies mapping requests that have passed the front end's checks; 0 is treated as fatal.
  int (*pool_map_virtual)(pool_t *pool, int count, const qgx_mapping_t *requests);
  // The game registered a texture (view may be null) or a sampler at this id of its pool.
  // A sampler's border colour is four floats, int32 or uint32 values as par->border_kind says.
  void (*texture_register)(int id, tex_t *tex, const view_t *view);
  void (*sampler_register)(int id, const samp_par *par);
  // A texture record was finalised or replaced; a program record was finalised.
  void (*texture_release)(tex_t *tex);
  void (*program_release)(prog_t *prog);
  // Runs the streams of the handles in order as one submit and returns its fence, larger than
  // every fence returned before. The handle array is copied; the caller may reuse it at once.
  u64 (*submit)(const u64 *handles, int count);
  // Reserves, in submit order, a submit whose content comes later through held_fill; stores the
  // back end's slot (may be null) and returns its fence. May be null: nothing is ever held then.
  u64 (*submit_held)(void **slot);
  // The content of a held submit: count 0 (nothing to run) or 1; the array is copied.
  void (*held_fill)(void *slot, const u64 *handles, int count);
  // Waits until the fence is done or the timeout passes (above 2^62 ns: no limit); non-zero when
  // done. A fence that no submit has produced yet returns 0 at once.
  int (*fence_wait)(u64 fence, u64 timeout_ns);
  u64 (*fence_done)(void);    // the largest fence that is done
  u64 (*fence_queued)(void);  // the largest fence whose work has been handed to the GPU
  // Waits until the fence's work has been recorded and issued; may be null.
  int (*fence_wait_issued)(u64 fence, u64 timeout_ns);
  // Shows the texture; crop is x, y, width, height. Frames are counted here.
  void (*present)(tex_t *tex, const int crop[4], u64 time_ns);
  // Returns when everything submitted so far is done.
  void (*finish)(void);
  // Copies the texels of a region into CPU memory, rows at row_stride, slices at image_stride.
  void (*read_texels)(tex_t *tex, const view_t *view, const QGXcopyRegion *region, void *dst, i64 row_stride,
                      i64 image_stride);
  void (*write_texels)(tex_t *tex, const view_t *view, const QGXcopyRegion *region, const void *src,
                       i64 row_stride, i64 image_stride);
  // The CPU has written this guest range: GPU copies of it must be refreshed before use.
  void (*guest_written)(u64 addr, u64 size);
  // The CPU is about to read this guest range: GPU writes to it must reach guest memory first.
  void (*guest_read)(u64 addr, u64 size);
  // The CPU has seen this fence done (after a wait or a finish).
  void (*cpu_synced)(u64 fence);
};

// The back end without a GPU: it replays on the CPU what the game can observe in memory and
// completes every submit at once.
extern const GfxBackend gfx_null_backend;

// The back end in use, chosen on the first call and kept; any thread. With the run
// configuration's gpu "null" the null back end, otherwise the Vulkan back end (registered at start
// with gfx_set_vulkan_backend) passed through the capture hook. Without a registered Vulkan back
// end the choice is fatal.
const GfxBackend *gfx_backend(void);
// Registers the Vulkan back end's table; called once at start, before the first gfx_backend().
void gfx_set_vulkan_backend(const GfxBackend *be);
// The Vulkan back end's table, or null when none has been registered.
const GfxBackend *gfx_vulkan_backend(void);

// The capture hook: given the Vulkan table, returns it or a capturing copy. The default returns
// it unchanged; the capture code replaces it at start (null restores the default).
const GfxBackend *cap_wrap(const GfxBackend *be);
void gfx_set_cap_wrap(const GfxBackend *(*fn)(const GfxBackend *be));
// 1 when a capture hook has been set (a tool that measures the back end sets its own first).
int gfx_cap_wrap_set(void);
