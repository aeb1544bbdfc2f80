// The lookup of a program stage's shader, with the miss line and the miss dump.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/qgx2_program.h"
#include "platform/plat_file.h"

namespace {

// Looks a program up by the digest of its control bytes and code, first in memory and then in the
// prepared folder. One found in neither is counted, logged at a thinning rate and, when a dump
// folder is set, written out for later preparation. The counters are atomic, so lookups on several
// threads can share them.
std::atomic<long long> n_miss;
std::atomic<int> n_dump_fail;

bool power_of_two(long long n) { return n > 0 && (n & (n - 1)) == 0; }

void dump_write(const char *path, const void *data, size_t n) {
  if (plat_file_write(path, data, n)) return;
  if (n_dump_fail.fetch_add(1) < 8) rt_log("gfx_shader: cannot write the dump %s", path);
}

// The program's control section and code, for preparing its shader outside the runtime.
void dump_program(const char *dir, const char *hex, const u8 *control, const u8 *code) {
  plat_file_mkdir_p(dir);
  char ctl[SHADER_PATH_MAX], code_path[SHADER_PATH_MAX];
  snprintf(ctl, sizeof ctl, "%s/%s.ctl", dir, hex);
  snprintf(code_path, sizeof code_path, "%s/%s.code", dir, hex);
  // The .ctl file also marks the program as dumped, so a repeated miss writes nothing.
  if (plat_file_exists(ctl)) return;
  dump_write(ctl, control, QGX2_CONTROL_BYTES);
  u32 size;
  memcpy(&size, control + 68, 4);
  // A size field of 16 MiB or more gives an empty code file instead of a read that long.
  dump_write(code_path, code, size < 0x1000000 ? size : 0);
}

void miss(const u8 key[32], const u8 *control, const u8 *code) {
  char hex[65];
  shader_key_hex(key, hex);
  long long n = n_miss.fetch_add(1) + 1;
  // Misses 1 to 20 are logged, then the 32nd, 64th, 128th and so on.
  if (n <= 20 || power_of_two(n)) rt_log("gfx_shader: no prepared SPIR-V %s (%lld lookups so far)", hex, n);
  const char *dir = cfg_get("KZV_SPIRV_DUMP");
  if (dir && *dir) dump_program(dir, hex, control, code);
}

}  // namespace

GfxShader *gfx_shader_get(const u8 *control, const u8 *code, const GfxShaderAnswers *answers) {
  u8 key[32];
  qgx2_program_key(control, code, key);
  GfxShader *s = shader_find(key);
  if (!s) s = prepared_load(key, control);
  if (!s) miss(key, control, code);
  return gfx_shader_int_variant(s, answers);
}

long long gfx_shader_misses(void) { return n_miss.load(); }

// Frees the stored shaders, so no caller may still hold one.
void gfx_shader_test_reset(void) {
  shader_store_forget();
  prepared_forget();
  qgx2_program_cache_reset();
  n_miss.store(0);
  n_dump_fail.store(0);
  variant_counters_reset();
}
