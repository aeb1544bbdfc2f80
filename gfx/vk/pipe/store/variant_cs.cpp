// The compute form of task and mesh shaders, for devices that run that work as compute, and the
// fixed vertex shader that draws what it produces.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"

namespace {

PlatMutex lock;
const u8 mesh_cs_vs_id[33] = "kzv-mesh-cs-vs-1kzv-mesh-cs-vs-1";
struct {
  int looked;
  GfxShader *s;
} mesh_vs GUARDED_BY(lock);

}  // namespace

GfxShader *gfx_shader_cs_variant(GfxShader *s) {
  if (!s || !s->mesh_kind || s->cs_of_mesh) return nullptr;
  plat_mutex_lock(&lock);
  // A miss is remembered: the draws that ask again get null without another read or log line.
  if (!s->cs_variant && !s->cs_missing) {
    char hex[65], path[SHADER_PATH_MAX], cause[SHADER_CAUSE_MAX];
    shader_key_hex(s->key, hex);
    snprintf(path, sizeof path, "%s/%s.cs.spv", prepared_init(), hex);
    u64 size = 0;
    char *bytes = plat_file_read(path, &size);
    size_t n = 0;
    u32 *words = bytes ? shader_module_words(reinterpret_cast<u8 *>(bytes), size, &n, cause, sizeof cause) : nullptr;
    if (words) {
      GfxShader *c = variant_make(s, s->key, words, n);
      c->stage = 5;
      c->cs_of_mesh = 1;
      s->cs_variant = c;
    } else {
      s->cs_missing = 1;
      // A form that is there but unusable says why, as the prepared files do.
      if (bytes) shader_log_unusable(path, cause);
      rt_log("gfx_shader: no compute form of %s program %s (%s)", s->mesh_kind == 1 ? "task" : "mesh", hex, path);
    }
    free(bytes);
  }
  GfxShader *c = s->cs_variant;
  plat_mutex_unlock(&lock);
  return c;
}

GfxShader *gfx_shader_mesh_cs_vs(void) {
  plat_mutex_lock(&lock);
  if (!mesh_vs.looked) {
    mesh_vs.looked = 1;
    mesh_vs.s = gfx_shader_load_input(mesh_cs_vs_id);
    if (!mesh_vs.s) {
      char head[12];
      snprintf(head, sizeof head, "%02x%02x%02x%02x...", mesh_cs_vs_id[0], mesh_cs_vs_id[1], mesh_cs_vs_id[2],
               mesh_cs_vs_id[3]);
      rt_log("gfx_shader: no vertex shader for task/mesh as compute (spirv/%s.spv)", head);
    }
  }
  GfxShader *s = mesh_vs.s;
  plat_mutex_unlock(&lock);
  return s;
}

int gfx_shader_is_mesh_cs_vs(const GfxShader *s) { return s && memcmp(s->key, mesh_cs_vs_id, 32) == 0; }

void variant_cs_reset(void) {
  plat_mutex_lock(&lock);
  mesh_vs.looked = 0;
  mesh_vs.s = nullptr;
  plat_mutex_unlock(&lock);
}
