// Stand-in registry until the real one lands: the table and the hash work, the device flags stay
// off.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/reg/pipe_int.h"

// Provides a reduced registry: ensure_init stores the device and raises the ready flag, while
// pipe_add and pipe_find keep a chained hash table of entries. Keys hold only the two shaders, and
// the entry point queries return null. The table functions take no lock themselves, and shutdown
// leaves the entries in place.
PipeGlobals g_pipe;
Pipe *pipe_table[PIPE_BUCKETS];

namespace {
void perf_count_none(int) {}
int mesh_cs_none(void) { return 0; }
}  // namespace

VkPipeHooks vk_pipe_hooks = {perf_count_none, mesh_cs_none};
void vk_pipe_hooks_reset(void) { vk_pipe_hooks = {perf_count_none, mesh_cs_none}; }

u64 key_hash(const void *k, size_t n) {
  const u8 *p = static_cast<const u8 *>(k);
  // The length is part of the seed, so keys of different sizes start from different values.
  u64 h = 0x9e3779b97f4a7c15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w;
    memcpy(&w, p + i, 8);
    h ^= w;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  if (i < n) {
    u64 v = 0;
    memcpy(&v, p + i, n - i);
    h ^= v;
    h *= 0xff51afd7ed558ccdull;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Draws with the same two shaders get equal keys, whatever the rest of their state.
void gkey_fill(const VkPipeState *s, GKey *k) {
  memset(k, 0, sizeof *k);
  k->vs = s->vs;
  k->fs = s->fs;
}

Pipe *pipe_find(const void *key, u32 size, u64 h) {
  // The mask picks a bucket from the low bits of the hash, which needs PIPE_BUCKETS to be a power
  // of two.
  for (Pipe *p = pipe_table[h & (PIPE_BUCKETS - 1)]; p; p = p->next)
    if (p->hash == h && p->key_size == size && memcmp(p->key, key, size) == 0) return p;
  return nullptr;
}

// The layout and bindings are ignored, so those fields of the record stay zero from calloc.
// Returns null when memory runs out, with the table unchanged.
Pipe *pipe_add(const void *key, u32 size, u64 h, VkPipeline pipeline, Layout *, const Bindings *,
               VkPipelineBindPoint bp, u32 vs_inputs) {
  Pipe *p = static_cast<Pipe *>(calloc(1, sizeof(Pipe) + size));
  if (!p) return nullptr;
  p->hash = h;
  p->key_size = size;
  memcpy(p->key, key, size);
  p->info.pipeline = pipeline;
  p->info.bind_point = bp;
  p->info.vs_inputs = vs_inputs;
  p->info.n_sets = 1;
  p->next = pipe_table[h & (PIPE_BUCKETS - 1)];
  pipe_table[h & (PIPE_BUCKETS - 1)] = p;
  return p;
}

int mesh_pipe(const VkPipeState *s) { return gfx_shader_mesh_kind(s->vs) != 0; }
// Reports no missing outputs and clears all 32 entries of fin for the caller.
u32 vs_union_missing(const VkPipeState *, GfxShaderIo fin[32]) {
  memset(fin, 0, 32 * sizeof *fin);
  return 0;
}

int ensure_init(void) {
  if (g_pipe.ready.load(std::memory_order_acquire)) return 1;
  if (!vk_init()) return 0;
  plat_mutex_lock(&g_pipe.lock);
  g_pipe.device = vk_ctx()->device;
  // The release store comes after the device is written, so a thread that sees ready set also sees
  // the device.
  g_pipe.ready.store(1, std::memory_order_release);
  plat_mutex_unlock(&g_pipe.lock);
  return 1;
}

int vk_pipeline_vertex_input_dynamic(void) { return 0; }
PFN_vkCmdPushDescriptorSetKHR vk_pipeline_push_fn(void) { return nullptr; }
PFN_vkCmdPushDescriptorSetWithTemplateKHR vk_pipeline_push_tpl_fn(void) { return nullptr; }
PFN_vkUpdateDescriptorSetWithTemplate vk_pipeline_update_tpl_fn(void) { return nullptr; }
int vk_pipeline_draw_cache(void) { return 0; }
void vk_pipeline_dyn_list(const VkDynamicState **d, u32 *n, int *pv_last) {
  *d = g_pipe.dyn;
  *n = 0;
  *pv_last = 0;
}
void vk_pipeline_stats(VkPipeStats *out) {
  // A shared lock is enough for copying the counters, and readers do not hold each other up.
  plat_mutex_lock_shared(&g_pipe.lock);
  *out = g_pipe.stats;
  plat_mutex_unlock_shared(&g_pipe.lock);
}
void vk_pipeline_shutdown(void) {}
void vk_pipeline_answers(const VkPipeState *, int, GfxShaderAnswers *a) { memset(a, 0, sizeof *a); }
u32 vk_pipeline_target_wmask(const VkPipeState *, int) { return 0; }
void vk_pipeline_set_dynamic(VkCommandBuffer, const VkPipeState *) {}
