// Binding of the game code library: its tables are checked against this runtime once, on first
// need, and kept for the whole process.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/loader.h"
#include "core/boot/version.h"
#include "cpu/dispatch.h"
#include "platform/platform.h"

namespace {

const RtGame *bound;
const RtVersion *chosen;

// The built-in tables of a build that links the game code in; none in this build.
const RtGame *rt_game_builtin(void) { return nullptr; }

const RtGame *bind(void) {
  const RtGame *g = rt_game_builtin();
  const char *reason = "the game files are not set up";
  if (!g) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", cfg_game_dir(), RT_GAME_LIBRARY);
    if (!plat_file_exists(path)) rt_fatal("game code: %s", reason);
    PlatLib *lib = plat_lib_open(path);
    if (!lib) rt_fatal("game code: %s", "the game code library does not load");
    plat_crash_modules_refresh();
    RtGameTablesFn fn = reinterpret_cast<RtGameTablesFn>(plat_lib_sym(lib, RT_GAME_TABLES_SYMBOL));
    g = fn ? fn() : nullptr;
    if (!g) rt_fatal("game code: %s", "the game code library has no tables");
  }
  if (const char *why = rt_game_check(g)) rt_fatal("game code: %s", why);
  return g;
}

}  // namespace

const char *rt_game_check(const RtGame *g) {
  if (g->abi != RT_GAME_ABI || !g->id || strcmp(g->id, RT_BUILD_TAG) != 0) {
    return "built for another version of the runtime";
  }
  if (g->nmodules < 1 || g->nmodules > RT_GAME_MAX_MODULES || g->npatch_sets > RT_GAME_MAX_PATCH_SETS) {
    return "malformed";
  }
  // Counts and pointers that the runtime follows must be usable.
  if (!g->modules || g->npatch_sets < 0 || g->nexefs < 0 || g->nimage_patches < 0 ||
      (g->nexefs && !g->exefs_sha256) || (g->npatch_sets && (!g->patch_sets || !g->patch_on)) ||
      (g->nimage_patches && !g->image_patches)) {
    return "malformed";
  }
  for (int i = 0; i < g->nmodules; ++i) {
    const RtGameModule &m = g->modules[i];
    if (!m.name || !m.count || (*m.count && (!m.addrs || !m.fns))) return "malformed";
  }
  return nullptr;
}

const RtGame *rt_game(void) {
  if (!bound) bound = bind();
  return bound;
}

int rt_game_present(void) {
  if (bound || rt_game_builtin()) return 1;
  return rt_game_present_at(cfg_game_dir());
}

int rt_game_present_at(const char *dir) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, RT_GAME_LIBRARY);
  if (!plat_file_exists(path)) return 0;
  snprintf(path, sizeof path, "%s/%s", dir, RT_GAME_ID_FILE);
  u64 n = 0;
  char *id = plat_file_read(path, &n);
  int ok = id && n >= 16 && memcmp(id, RT_BUILD_TAG, 16) == 0;
  free(id);
  return ok;
}

int rt_game_version(void) { return rt_game()->version; }

int rt_linked_modules(RtModule *out, int max) {
  if (max <= 0) return 0;
  const RtGame *g = rt_game();
  int n = g->nmodules < max ? g->nmodules : max;
  for (int i = 0; i < n; ++i) {
    const RtGameModule &m = g->modules[i];
    out[i] = RtModule{m.name, m.base, m.size, m.addrs, m.fns, *m.count};
  }
  return n;
}

void rt_fnprof_set(int on) {
  const RtGame *g = rt_game();
  if (g->fnprof) *g->fnprof = on;
}

const RtVersion *rt_version_for(int number) {
  const RtVersion *v = rt_version_row(number);
  if (!v) rt_fatal("version: the game code is for game version %d, which this runtime has no addresses for", number);
  return v;
}

const RtVersion *rt_version(void) {
  // A racing first call computes the same row.
  if (!chosen) chosen = rt_version_for(rt_game()->version);
  return chosen;
}

u64 rt_main_addr(u64 off) {
  if (off == 0) return 0;
  for (int i = 0; i < ldr_count(); ++i) {
    const RtLoaded *m = ldr_module(i);
    if (strcmp(m->name, "main") == 0) return m->base + off;
  }
  rt_fatal("version: main is not loaded");
}
