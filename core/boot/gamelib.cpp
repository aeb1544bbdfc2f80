// Binding of the game code library: its tables are checked against this runtime once, on first
// need, and kept for the whole process.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/rt_crash_report.h"
#include "core/boot/ldr.h"
#include "core/boot/version.h"
#include "cpu/dispatch.h"
#include "platform/platform.h"

namespace {

const RtGame *bound;
const RtVersion *chosen;
bool tried;
char refusal[2048];      // why the game code could not be bound
char loading_note[4200];  // what a crash while the library loads is reported as

// The built-in tables of a build that links the game code in; none in this build.
const RtGame *rt_game_builtin(void) { return nullptr; }

const RtGame *refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const RtGame *refuse(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(refusal, sizeof refusal, fmt, ap);
  va_end(ap);
  return nullptr;
}

// The id file only tells the launcher that the setup ran for this runtime; the library's own
// tables decide. A file that disagrees with them is worth a line, not a refusal.
void note_id_file(const char *dir) {
  if (rt_game_present_at(dir)) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, RT_GAME_ID_FILE);
  u64 n = 0;
  char *id = plat_file_read(path, &n);
  const char *why = id ? "does not hold this runtime's build tag " RT_BUILD_TAG : plat_file_read_error();
  rt_log("game code: %s: %s; the game code library's tables are for this runtime, so it is used", path,
         why);
  free(id);
}

// Loads the game code library and checks its tables; null with the reason in refusal when the
// game code cannot be used.
const RtGame *bind(void) {
  const RtGame *g = rt_game_builtin();
  const char *lib_path = nullptr;
  if (!g) {
    const char *dir = cfg_game_dir();
    if (!plat_dir_exists(dir)) {
      return refuse("the game files are not set up: the game folder %s %s", dir,
                    plat_file_exists(dir) ? "is a file, not a folder" : "does not exist");
    }
    static char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, RT_GAME_LIBRARY);
    lib_path = path;
    // The system loader trusts the file's tables: a truncated or damaged library would crash it,
    // so the file is checked before it is handed over.
    char why[512];
    switch (plat_lib_check(path, why, sizeof why)) {
      case PLAT_LIB_OK:
        break;
      case PLAT_LIB_MISSING:
        return refuse("the game files are not set up: %s: %s", path, why);
      case PLAT_LIB_DAMAGED:
        return refuse("the game code library is damaged or incomplete: reinstall it (%s: %s)", path, why);
      default:
        return refuse("the game code library does not load: %s: %s", path, why);
    }
    // What the checks cannot see (bad code in its constructors, damaged relocation values) can
    // still fault inside the loader; the crash report then names the library.
    snprintf(loading_note, sizeof loading_note, "loading the game code library %s", path);
    crash_context_set(loading_note);
    PlatLib *lib = plat_lib_open(path);
    if (!lib) {
      crash_context_set(nullptr);
      const char *err = plat_lib_error();
      if (strstr(err, path)) return refuse("the game code library does not load: %s", err);
      return refuse("the game code library does not load: %s: %s", path, err);
    }
    plat_crash_modules_refresh();
    RtGameTablesFn fn = reinterpret_cast<RtGameTablesFn>(plat_lib_sym(lib, RT_GAME_TABLES_SYMBOL));
    g = fn ? fn() : nullptr;
    crash_context_set(nullptr);
    if (!g) {
      return refuse("the game code library has no tables: %s %s", path,
                    fn ? "returns none from " RT_GAME_TABLES_SYMBOL : "does not export " RT_GAME_TABLES_SYMBOL);
    }
    note_id_file(dir);
  }
  if (const char *why = rt_game_check(g)) {
    return lib_path ? refuse("%s (%s)", why, lib_path) : refuse("%s", why);
  }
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

const RtGame *rt_game_try(void) {
  if (!bound && !tried) {
    tried = true;
    bound = bind();
  }
  return bound;
}

const RtGame *rt_game(void) {
  if (!rt_game_try()) rt_fatal("game code: %s", refusal);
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
  // Guest threads read the flag at every function entry while this changes it.
  if (g->fnprof) __atomic_store_n(g->fnprof, on, __ATOMIC_RELAXED);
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
