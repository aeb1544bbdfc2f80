// The fast link: a pipeline made at once from the four prebuilt libraries of a state.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/pipe/lib/lib_int.h"
#include "platform/plat_clock.h"

namespace {
// Links a state's four libraries into one pipeline. gpl_link derives the keys, fetches the shader
// libraries, then the two without shaders, and passes all four to link. Callers hold g_pipe.lock,
// but it is released while a library is made and, with build set, during the link itself, so
// guarded state may change across those calls.
std::atomic<int> logged_link_fail{0};
u32 slow_logs GUARDED_BY(g_pipe.lock);

VkPipeline create_linked(const VkGraphicsPipelineCreateInfo *ci) {
  VkPipeline out = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(g_pipe.device, VK_NULL_HANDLE, 1, ci, nullptr, &out) != VK_SUCCESS) return VK_NULL_HANDLE;
  return out;
}

VkPipeline link(VkPipeline libs[4], Layout *lc, int build) REQUIRES(g_pipe.lock) {
  VkPipelineLibraryCreateInfoKHR li{VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR};
  li.libraryCount = 4;
  li.pLibraries = libs;
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &li};
  ci.layout = lc->layout;
  VkPipeline out;
  const u64 t0 = plat_now_ns();
  if (build) {
    plat_mutex_unlock(&g_pipe.lock);
    out = create_linked(&ci);
    plat_mutex_lock(&g_pipe.lock);
  } else {
    out = create_linked(&ci);
  }
  // Read after the lock is retaken, so with build set the time includes any wait for it. Failed
  // links are counted in too.
  const double ms = lib_ms_since(t0);
  g_pipe.g.link_ms += ms;
  if (ms > g_pipe.g.link_max) g_pipe.g.link_max = ms;
  return out;
}
}  // namespace

void lib_test_forget(void) {
  lib_create_forget();
  lib_build_forget();
  plat_mutex_lock(&g_pipe.lock);
  slow_logs = 0;
  plat_mutex_unlock(&g_pipe.lock);
  logged_link_fail = 0;
}

// *final is 0 only when a shader library is absent or still building and a later try may succeed;
// otherwise the answer stands.
VkPipeline gpl_link(const VkPipeState *s, const GKey *k, Layout *lc, int build, int *final) {
  *final = 1;
  // Linking needs stage-independent layouts; feedback loops and mesh pipelines are never linked.
  if (!lc || !lc->set1 || k->fbl || k->meshp) return VK_NULL_HANDLE;
  const u64 t0 = plat_now_ns();
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  lib_keys(s, k, &v, &pk, &fk, &ok);
  int miss = 0;
  VkPipeline libs[4] = {};
  libs[LIB_PRE_RASTER] = lib_get(LIB_PRE_RASTER, s, k, lc, &pk, sizeof pk, build, &miss);
  if (!miss) libs[LIB_FRAGMENT] = lib_get(LIB_FRAGMENT, s, k, lc, &fk, sizeof fk, build, &miss);
  if (miss) {
    *final = 0;
    g_pipe.g.defer++;
    return VK_NULL_HANDLE;
  }
  // Vertex input and fragment output hold no shaders: they are always built here.
  libs[LIB_VERTEX_INPUT] = lib_get(LIB_VERTEX_INPUT, s, k, lc, &v, sizeof v, 1, &miss);
  // With build set, these two kinds never report a miss.
  libs[LIB_FRAGMENT_OUTPUT] = lib_get(LIB_FRAGMENT_OUTPUT, s, k, lc, &ok, sizeof ok, 1, &miss);
  VkPipeline out = VK_NULL_HANDLE;
  // A null library here is one whose build failed, and it counts as a failed link.
  if (libs[0] && libs[1] && libs[2] && libs[3]) out = link(libs, lc, build);
  if (out) {
    g_pipe.g.links++;
  } else {
    g_pipe.g.link_fail++;
    if (!logged_link_fail.exchange(1))
      rt_log("vk_pipeline: gpl: fast link failed; such draws wait or skip as without GPL");
  }
  if (!build) {
    const double ms = lib_ms_since(t0);
    if (ms > 5.0) {
      g_pipe.g.slow++;
      if (slow_logs < 16) {
        slow_logs++;
        rt_log("vk_pipeline: gpl: fast link on the drawing thread took %.1f ms", ms);
      }
    }
  }
  return out;
}
