// The prepared folder and the loading of a shader's two files.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"

namespace {

// Turns a key into a shader by reading two files named after its hex form, the reflection and the
// SPIR-V module, from a folder settled on first use. The bytes are checked, copied into a new
// GfxShader and reflected, and the result goes into the in-memory store. A module that fails its
// checks has its key refused, which stops later reads. A missing reflection file is a silent miss,
// while unusable files are logged at a thinning rate.
PlatOnce dir_once;
char prepared_dir[SHADER_DIR_MAX + 1];  // written once under dir_once, read after it
std::atomic<long long> n_unusable;

void init_dir(void *) {
  const char *env = cfg_get("KZV_SPIRV");
  if (env && *env) snprintf(prepared_dir, sizeof prepared_dir, "%s", env);
  else snprintf(prepared_dir, sizeof prepared_dir, "%s/spirv", cfg_game_dir());
  rt_log("gfx_shader: prepared SPIR-V from %s", prepared_dir);
}

bool power_of_two(long long n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

void shader_log_unusable(const char *path, const char *cause) {
  long long n = n_unusable.fetch_add(1) + 1;
  if (n <= 16 || power_of_two(n)) rt_log("gfx_shader: cannot use %s: %s", path, cause);
}

const char *prepared_init(void) {
  plat_once(&dir_once, init_dir, nullptr);
  return prepared_dir;
}

// The input buffers stay the caller's: the text is copied and the module words are a new
// allocation. A null result means a check failed and left its reason in cause; running out of
// memory is fatal instead.
GfxShader *prepared_from_bytes(const u8 key[32], const u8 *control, const char *reflection,
                               size_t reflection_size, const u8 *module, size_t module_size,
                               char *cause, size_t cause_cap) {
  if (!shader_check_reflection(reflection, reflection_size, cause, cause_cap)) return nullptr;
  size_t n = 0;
  u32 *words = shader_module_words(module, module_size, &n, cause, cause_cap);
  if (!words) return nullptr;
  GfxShader *s = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
  char *text = static_cast<char *>(malloc(reflection_size + 1));
  if (!s || !text) rt_fatal("gfx_shader: out of memory");
  memcpy(text, reflection, reflection_size);
  text[reflection_size] = 0;
  memcpy(s->key, key, 32);
  // gfx_shader_load_input looks an input id up as a key, so a shader made from files carries its
  // key in both fields.
  memcpy(s->iid, key, 32);
  s->reflection = text;
  s->reflection_size = reflection_size;
  s->spirv = words;
  s->words = n;
  if (control) {
    u16 stage;
    memcpy(&stage, control + 86, 2);
    // Only compute programs have the table. It must be filled before reflect runs, which uses it
    // to turn handles into slots.
    if (stage == 5) {
      const u8 at[5] = {177, 178, 179, 182, 169};
      for (int i = 0; i < 5; ++i) s->cs_table[i] = control[at[i]];
      s->cs_known = 1;
    }
  }
  reflect(s);
  return s;
}

GfxShader *prepared_load(const u8 key[32], const u8 *control) {
  // Files once refused are not read again: the verdict stands for the process.
  if (shader_refused(key)) return nullptr;
  const char *dir = prepared_init();
  char hex[65], json_path[SHADER_PATH_MAX], spv_path[SHADER_PATH_MAX];
  shader_key_hex(key, hex);
  snprintf(json_path, sizeof json_path, "%s/%s.res.json", dir, hex);
  snprintf(spv_path, sizeof spv_path, "%s/%s.spv", dir, hex);
  char cause[SHADER_CAUSE_MAX];
  u64 json_n = 0, spv_n = 0;
  char *json = plat_file_read(json_path, &json_n);
  if (!json) {
    // No reflection file is the plain miss; one that is there but cannot be read is not.
    if (plat_file_exists(json_path)) shader_log_unusable(json_path, plat_file_read_error());
    return nullptr;
  }
  // Checking the text here lets a failure be logged against the reflection file; after this, a
  // failure in prepared_from_bytes is down to the module.
  if (!shader_check_reflection(json, json_n, cause, sizeof cause)) {
    shader_log_unusable(json_path, cause);
    free(json);
    return nullptr;
  }
  char *spv = plat_file_read(spv_path, &spv_n);
  if (!spv) {
    shader_log_unusable(spv_path, plat_file_read_error());
    free(json);
    return nullptr;
  }
  GfxShader *s = prepared_from_bytes(key, control, json, json_n, reinterpret_cast<u8 *>(spv), spv_n, cause,
                                     sizeof cause);
  if (!s) {
    shader_log_unusable(spv_path, cause);
    shader_refuse(key);
  }
  free(json);
  free(spv);
  // mem_insert may free s and return an equal shader stored earlier, so only its result may be
  // used.
  return s ? mem_insert(s) : nullptr;
}

// No control section is at hand here, so a shader read from files gets no cs_table, and its
// textures and images in constant bank 0 get slot -1.
GfxShader *gfx_shader_load_input(const u8 iid[32]) {
  if (GfxShader *s = shader_find(iid)) return s;
  return prepared_load(iid, nullptr);
}

// Rearms the once guard, so the next prepared_init reads the setting again. It must not run beside
// a load that is using the folder name.
void prepared_forget(void) {
  dir_once.state.store(0);
  prepared_dir[0] = 0;
  n_unusable.store(0);
}
