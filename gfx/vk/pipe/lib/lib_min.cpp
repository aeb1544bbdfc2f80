// Stand-in until graphics pipeline libraries land: nothing is linked.
#include <cstring>

#include "gfx/vk/pipe/reg/pipe_int.h"

// Answers the library calls with nothing built, found or queued. gpl_link returns null with *final
// at 1, so callers are not told to try again. The names defined here are also defined by the other
// sources of this folder, so a program can link only one of the two sets.
LibQueue g_libq;

void lib_keys(const VkPipeState *, const GKey *, ViKey *v, PrKey *pk, FsKey *fk, FoKey *ok) {
  memset(v, 0, sizeof *v);
  memset(pk, 0, sizeof *pk);
  memset(fk, 0, sizeof *fk);
  memset(ok, 0, sizeof *ok);
}
VkPipeline gpl_link(const VkPipeState *, const GKey *, Layout *, int, int *final) {
  *final = 1;
  return VK_NULL_HANDLE;
}
VkPipeline lib_build(Lib *, int, const VkPipeState *, const GKey *, Layout *) { return VK_NULL_HANDLE; }
VkPipelineLayout half_layout(Layout *, int) { return VK_NULL_HANDLE; }
Lib *lib_find(u64, const void *, u32) { return nullptr; }
Lib *lib_new(u64, const void *, u32) { return nullptr; }
LibJob *lib_take(Lib *) { return nullptr; }
const char *lib_state(const VkPipeState *, const GKey *, int) { return "absent"; }
LibJob *lib_queue_take(void) { return nullptr; }
void lib_stats_log(void) {}
void libs_destroy(void) {}
