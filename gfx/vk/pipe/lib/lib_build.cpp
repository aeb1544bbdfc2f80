// Building libraries into their table entries, and the half layouts the shader libraries use.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/pipe/lib/lib_int.h"
#include "platform/plat_clock.h"

namespace {
u32 fail_logs GUARDED_BY(g_pipe.lock);

// Kinds 1 and 2 use the vertex or fragment half layout; 1 when the kind can be built.
int kind_layout(int kind, Layout *l, VkPipelineLayout *lay) REQUIRES(g_pipe.lock) {
  *lay = VK_NULL_HANDLE;
  if (kind == LIB_VERTEX_INPUT || kind == LIB_FRAGMENT_OUTPUT) return 1;
  if (kind != LIB_PRE_RASTER && kind != LIB_FRAGMENT) return 0;
  *lay = half_layout(l, kind - 1);
  return *lay != VK_NULL_HANDLE;
}

void count_failure(int kind) REQUIRES(g_pipe.lock) {
  g_pipe.g.lib_fail++;
  if (fail_logs < 8) {
    fail_logs++;
    rt_log("vk_pipeline: gpl: stage library %d not built", kind);
  }
}

// The end of a build into an entry: built or failed for good; waiters are woken.
VkPipeline settle(Lib *b, VkPipeline p) REQUIRES(g_pipe.lock) {
  b->pipe = p;
  b->building = 0;
  plat_cond_broadcast(&done_cv);
  return p;
}
}  // namespace

void lib_build_forget(void) {
  plat_mutex_lock(&g_pipe.lock);
  fail_logs = 0;
  plat_mutex_unlock(&g_pipe.lock);
}

double lib_ms_since(u64 t0) { return (double)(plat_now_ns() - t0) / 1e6; }

VkPipelineLayout half_layout(Layout *l, int h) {
  if (!l || !l->set1 || h < 0 || h > 1) return VK_NULL_HANDLE;
  if (l->half[h]) return l->half[h];
  // Both set slots stay; the other stage's set is left out.
  VkDescriptorSetLayout sets[2] = {h == 0 ? l->set : VK_NULL_HANDLE, h == 1 ? l->set1 : VK_NULL_HANDLE};
  VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.flags = VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT;
  ci.setLayoutCount = 2;
  ci.pSetLayouts = sets;
  VkPipelineLayout out = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(g_pipe.device, &ci, nullptr, &out) != VK_SUCCESS) return VK_NULL_HANDLE;
  l->half[h] = out;
  return out;
}

VkPipeline lib_make(int kind, const VkPipeState *s, const GKey *k, VkPipelineLayout lay, const void *key) {
  plat_mutex_unlock(&g_pipe.lock);
  const u64 t0 = plat_now_ns();
  VkPipeline p = lib_create(kind, s, k, lay, key);
  const double ms = lib_ms_since(t0);
  plat_mutex_lock(&g_pipe.lock);
  LibStats &g = g_pipe.g;
  g.lib_n[kind]++;
  g.lib_ms[kind] += ms;
  if (ms > g.lib_max[kind]) g.lib_max[kind] = ms;
  if (!p) count_failure(kind);
  return p;
}

VkPipeline lib_build(Lib *b, int kind, const VkPipeState *s, const GKey *k, Layout *l) {
  VkPipelineLayout lay;
  if (!kind_layout(kind, l, &lay)) {
    count_failure(kind);
    return settle(b, VK_NULL_HANDLE);
  }
  // The entry stays while the lock is dropped: entries live until shutdown.
  return settle(b, lib_make(kind, s, k, lay, b->key));
}

VkPipeline lib_steal(Lib *b) {
  LibJob *j = lib_take(b);
  if (!j) return VK_NULL_HANDLE;
  g_libq.stolen++;
  VkPipeline p = lib_build(b, j->kind, &j->s, &j->k, j->l);
  free(j);
  return p;
}

VkPipeline lib_get(int kind, const VkPipeState *s, const GKey *k, Layout *l, const void *key, u32 size, int build,
                   int *miss) {
  if (kind < 0 || kind > 3) return VK_NULL_HANDLE;
  const u64 h = key_hash(key, size);
  if (Lib *b = lib_find(h, key, size)) {
    while (b->building) {
      if (!build) {
        *miss = 1;
        return VK_NULL_HANDLE;
      }
      if (b->job)
        lib_steal(b);
      else
        plat_cond_wait(&done_cv, &g_pipe.lock);
    }
    return b->pipe;
  }
  VkPipelineLayout lay;
  const int can = kind_layout(kind, l, &lay);
  if (!build || (!can && (kind == LIB_PRE_RASTER || kind == LIB_FRAGMENT))) {
    *miss = 1;
    return VK_NULL_HANDLE;
  }
  if (Lib *b = lib_new(h, key, size)) return lib_build(b, kind, s, k, l);
  // No entry: made without one, entered afterwards.
  return lib_put(h, key, size, lib_make(kind, s, k, lay, key));
}
