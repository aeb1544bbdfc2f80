// The pipeline registry's shared state: the key, the table, the settled device flags, the build
// queues, the libraries and the key file. Everything here is guarded by the registry lock
// (g_pipe.lock) unless a comment says otherwise.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// ---- keys and the table -------------------------------------------------------------------

// The graphics key: zeroed whole before it is filled, hashed and compared as all its bytes;
// fields a dynamic state replaces stay zero.
struct GKey {
  GfxShader *vs;
  GfxShader *fs;
  u32 color[8];  // VkFormat per target below n_color
  u32 depth;
  u32 stencil;
  u8 n_color;
  u8 samples;
  u8 topo_class;  // 2 for mesh pipelines
  u8 minus_w;
  u8 clamp;
  u8 poly_mode;
  u8 a2c;
  u8 logic_op;  // VkLogicOp + 1, 0 none
  u8 blend_en;
  u8 dsb;
  u8 fbl;
  u8 alpha_func;  // console alpha function 1..7, 0 none
  u32 wmask;      // 4 bits per target
  float alpha_ref;
  u8 blend[8][6];
  u32 attr_fmt[32];
  u32 attr_off[32];
  u8 attr_bind[32];
  u8 rate[17];
  u8 indep;
  u8 meshp;
  u8 pad2;
  GfxShader *mesh;
};
static_assert(sizeof(GKey) == 440, "the graphics key is 440 bytes");

enum : u32 {
  PIPE_BUCKETS = 4096,
  PIPE_CKEY_SIZE = 16,  // compute key: shader pointer, first + 1, 4 zero bytes
};

struct Job;

// One table entry; lives until shutdown.
struct Pipe {
  Pipe *next;
  u64 hash;
  VkPipeInfo info;
  VkPipeBinding *bindings;  // owned copy of the layout's records
  int building;             // a build job is outstanding
  Job *job;
  Layout *lay;
  VkPipeline fast;  // made by a fast link of libraries
  u8 fast_tried;
  u8 gave_up;  // a draw gave up waiting for it
  u32 key_size;
  alignas(8) u8 key[];
};

// Library and fast-link statistics.
struct LibStats {
  u64 links, wlinks, dlinks, requeued, link_fail, defer;
  u64 lib_n[4];
  u64 lib_fail, swaps, slow;
  double link_ms, link_max;
  double lib_ms[4], lib_max[4];
  double dlink_ms, dlink_max;
};

// The settled flags, limits and entry points are written by ensure_init before `ready` and read
// without the lock afterwards.
struct PipeGlobals {
  PlatMutex lock;  // the registry lock (a reader-writer lock)
  std::atomic<int> ready;
  VkDevice device;
  VkPipelineCache cache;  // null without one
  u32 max_push;
  int draw_cache;
  u32 smem_limit;
  u32 max_dyn_ubo;
  int indep;
  int gpl;
  int push_stage;  // 0, or 4 when the fragment set is the pushed one
  LibStats g GUARDED_BY(lock);
  int vs_outs_all;
  int dyn_vi, dyn_clamp, dyn_poly, dyn_blend_en, dyn_blend_eq, dyn_wmask, dyn_a2c;
  int f_logic_op, f_depth_clamp, f_fill_non_solid, f_dual_src;
  int pv_last;
  u32 sg32_stages;
  VkDynamicState dyn[32];
  u32 n_dyn;
  PFN_vkCmdPushDescriptorSetKHR push;
  int tpl;
  PFN_vkCreateDescriptorUpdateTemplate tpl_create;
  PFN_vkDestroyDescriptorUpdateTemplate tpl_destroy;
  PFN_vkUpdateDescriptorSetWithTemplate tpl_update;
  PFN_vkCmdPushDescriptorSetWithTemplateKHR tpl_push;
  PFN_vkCmdSetVertexInputEXT set_vi;
  PFN_vkCmdSetDepthClampEnableEXT set_clamp;
  PFN_vkCmdSetPolygonModeEXT set_poly;
  PFN_vkCmdSetColorBlendEnableEXT set_blend_en;
  PFN_vkCmdSetColorBlendEquationEXT set_blend_eq;
  PFN_vkCmdSetColorWriteMaskEXT set_wmask;
  PFN_vkCmdSetAlphaToCoverageEnableEXT set_a2c;
  char cache_path[2048];
  VkPipeStats stats GUARDED_BY(lock);
};
extern PipeGlobals g_pipe;

// The table's buckets.
extern Pipe *pipe_table[PIPE_BUCKETS] GUARDED_BY(g_pipe.lock);

// Hash of n key bytes (graphics, compute and library keys).
u64 key_hash(const void *k, size_t n);
// Fills k from s with the registry's flags (ensure_init has run).
void gkey_fill(const VkPipeState *s, GKey *k);
Pipe *pipe_find(const void *key, u32 size, u64 h) REQUIRES(g_pipe.lock);
// A new entry (pipeline may be null); l and B may be null. Null on allocation failure.
Pipe *pipe_add(const void *key, u32 size, u64 h, VkPipeline pipeline, Layout *l, const Bindings *B,
               VkPipelineBindPoint bp, u32 vs_inputs) REQUIRES(g_pipe.lock);
// The state's vs is a task or mesh shader.
int mesh_pipe(const VkPipeState *s);
// The vertex outputs the fragment side needs that vs does not write; fin receives what to add.
u32 vs_union_missing(const VkPipeState *s, GfxShaderIo fin[32]);

// Counters of the performance meter and the task/mesh-as-compute switch belong to other
// components; these hooks keep inert defaults until they are installed.
enum PipePerfCount {
  PIPE_PERF_WAITED = 0,      // a waiting draw got its pipeline
  PIPE_PERF_SKIPPED = 1,     // draws skipped pending
  PIPE_PERF_BG_BUILT = 2,    // pipelines built in background
  PIPE_PERF_BUILT = 3,       // pipelines built
};
struct VkPipeHooks {
  void (*perf_count)(int which);
  int (*mesh_cs_on)(void);  // task and mesh work is drawn as compute
};
extern VkPipeHooks vk_pipe_hooks;
void vk_pipe_hooks_reset(void);

// ---- background builds ----------------------------------------------------------------------

// One outstanding pipeline build.
struct Job {
  Job *next;
  Job *prev;
  Pipe *p;
  Layout *l;
  int fs_off;
  u8 low;
  u8 prebuild;
  u8 demanded;
  int worker;  // -1 while queued
  VkPipeState s;
  GKey k;
};

struct AsyncBuilds {
  int on;
  int threads;
  PlatThread *thread[4];
  u8 prio_low[4];
  Job *head, *tail;     // normal queue, first in first out
  Job *low, *low_tail;  // low queue, doubly linked
  u32 inflight;
  int low_running;
  PlatCond idle;  // inflight dropped to 0
};
extern AsyncBuilds g_async GUARDED_BY(g_pipe.lock);
extern PlatCond work_cv;  // workers wait for work (with the registry lock)
extern PlatCond done_cv;  // anything built or finished; draws wait on it

enum { PIPE_MISS_SYNC = 0, PIPE_MISS_ASYNC = 1, PIPE_MISS_PREBUILD = 2 };

VkPipeline pipe_graphics(const VkPipeState *s, const VkPipeInfo **info, int async, int *pending, u32 wait_ms,
                         int low);
// A missing entry; *queued is set when a job was queued. Returns the entry (null on allocation
// failure).
Pipe *pipe_miss(const VkPipeState *s, const GKey *k, u64 h, int mode, int *queued) REQUIRES(g_pipe.lock);
void job_lower(Job *j) REQUIRES(g_pipe.lock);
// Takes the head of the low queue (unlinked, its low flag as it was), or null.
Job *job_pop_low(void) REQUIRES(g_pipe.lock);
// A taken job's build ended (pipeline null when it failed): the entry gets the pipeline or keeps
// what it had, stops building; the counters, the key file and the prewarm's accounting are told,
// waiting draws woken and the job freed. from_low: it was taken from the low queue by a worker.
void job_finish(Job *j, VkPipeline pipeline, int from_low) REQUIRES(g_pipe.lock);
void workers_drain(void);

// ---- libraries -----------------------------------------------------------------------------

struct LibJob;

struct Lib {
  Lib *next;
  u64 hash;
  VkPipeline pipe;  // null while building or after a failure
  u32 size;
  u8 building;
  u8 pad[3];
  LibJob *job;
  alignas(8) u8 key[];
};

struct LibJob {
  LibJob *next;
  Lib *b;
  int kind;  // 0 vertex input, 1 pre-rasterization, 2 fragment shader, 3 fragment output
  Layout *l;
  VkPipeState s;
  GKey k;
};

struct LibQueue {
  LibJob *head, *tail;
  int idle;     // pipe workers waiting for work
  int running;  // library builds running on workers
  int on;       // library jobs for waiting draws
  int helpers;
  u64 waits, queued, by_worker, stolen, timeouts;
};
extern LibQueue g_libq GUARDED_BY(g_pipe.lock);

struct ViKey {
  u32 kind;
  u32 topo_class;
  u32 attr_fmt[32];
  u32 attr_off[32];
  u8 attr_bind[32];
  u8 rate[17];
  u8 pad[3];
};
struct PrKey {
  u32 kind;
  u32 missing;
  GfxShader *vs;
  u8 clamp, poly_mode, minus_w, pad;
  GfxShaderIo fin[32];
};
struct FsKey {
  u32 kind;
  u8 dsb, samples, a2c, alpha_func;
  float alpha_ref;
  float pad;
  GfxShader *fs;
};
struct FoKey {
  u32 kind;
  u8 n_color, samples, a2c, logic_op, blend_en;
  u8 pad[3];
  u32 color[8];
  u32 depth, stencil, wmask;
  u8 blend[8][6];
};

void lib_keys(const VkPipeState *s, const GKey *k, ViKey *v, PrKey *pk, FsKey *fk, FoKey *ok);
// A fast link; *final is 0 when libraries were missing and left to others, else 1.
VkPipeline gpl_link(const VkPipeState *s, const GKey *k, Layout *lc, int build, int *final) REQUIRES(g_pipe.lock);
// Builds a queued library job's library (the lock is released while creating).
VkPipeline lib_build(Lib *b, int kind, const VkPipeState *s, const GKey *k, Layout *l) REQUIRES(g_pipe.lock);
VkPipelineLayout half_layout(Layout *l, int h) REQUIRES(g_pipe.lock);
// For a waiting draw with library jobs on: queues its shader libraries and waits for them until
// end (monotonic ms). Part of the background builds.
void lib_wait(const VkPipeState *s, const GKey *k, Layout *l, u64 end) REQUIRES(g_pipe.lock);
Lib *lib_find(u64 h, const void *key, u32 size) REQUIRES(g_pipe.lock);
// A new building library entered in the table; null on allocation failure.
Lib *lib_new(u64 h, const void *key, u32 size) REQUIRES(g_pipe.lock);
// The entry's queued job, unlinked from the queue (null when none).
LibJob *lib_take(Lib *b) REQUIRES(g_pipe.lock);
// The state of the pre-rasterization (1) or fragment-shader (2) library of a key for the give-up
// report: "absent", "queued", "building", "built" or "failed".
const char *lib_state(const VkPipeState *s, const GKey *k, int kind) REQUIRES(g_pipe.lock);
// Takes the head of the library queue, or null.
LibJob *lib_queue_take(void) REQUIRES(g_pipe.lock);
// The library statistics lines (when libraries are on).
void lib_stats_log(void);
void libs_destroy(void) REQUIRES(g_pipe.lock);

// ---- creation ------------------------------------------------------------------------------

VkPipeline create_graphics(const VkPipeState *s, const GKey *k, Layout *l, int fs_off);
// Binding offsets of the mesh and fragment stages of a mesh state; returns fs_off.
int mesh_offsets(const VkPipeState *s, int *mesh_off);
void pin_subgroup32(VkPipelineShaderStageCreateInfo *st, VkPipelineShaderStageRequiredSubgroupSizeCreateInfo *rq,
                    const u32 *w, size_t words);
void log_stats(VkPipeline pipe, const VkPipeState *s);
void pipe_test_stall(const GfxShader *vs, const GfxShader *fs);

// ---- key file, cache, prewarm --------------------------------------------------------------

// The 432-byte record of one built state.
struct KeyRec {
  u8 vs[32];
  u8 fs[32];
  u32 has_fs;
  u32 pad;
  VkPipeState s;  // shader pointers, mesh and prim_restart zero
};
static_assert(sizeof(VkPipeState) == 360, "the state record is 360 bytes");
static_assert(sizeof(KeyRec) == 432, "a key record is 432 bytes");

// Opens the pipeline cache (path, leftovers, load, create) into g_pipe.cache and cache_path.
void pipe_cache_open(void) REQUIRES(g_pipe.lock);
// Destroys the pipeline cache under the save lock (shutdown).
void pipe_cache_destroy(void);
void keys_open(void) REQUIRES(g_pipe.lock);
void keys_note(const VkPipeState *s) REQUIRES(g_pipe.lock);
void keys_flush(void);
void prebuild_start(void);
// A finished prebuild job: counted as built or failed, its demanded flag, `left`.
void prebuild_report(const Job *j, int ok) REQUIRES(g_pipe.lock);
// The prewarm's loading flag (cleared by the drain).
void prebuild_stop_loading(void) REQUIRES(g_pipe.lock);
// A dropped prebuild job uncounts `left`.
void prebuild_dropped(void) REQUIRES(g_pipe.lock);
