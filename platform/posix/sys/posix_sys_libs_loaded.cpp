// The modules loaded in the process: the shared libraries by file name, every module's range.
#include <link.h>

#include <cstring>

#include "platform/plat_sample.h"
#include "platform/platform.h"

namespace {

struct Walk {
  void (*fn)(const char *file, void *ud);
  void *ud;
};

int each(struct dl_phdr_info *info, size_t, void *data) {
  const Walk *w = (const Walk *)data;
  const char *path = info->dlpi_name;
  // The program itself comes with an empty name.
  if (!path || !path[0]) return 0;
  const char *slash = strrchr(path, '/');
  w->fn(slash ? slash + 1 : path, w->ud);
  return 0;
}

}  // namespace

void plat_loaded_libs(void (*fn)(const char *file, void *ud), void *ud) {
  if (!fn) return;
  Walk w{fn, ud};
  dl_iterate_phdr(each, &w);
}

namespace {

struct ModWalk {
  void (*fn)(const PlatModule *m, void *ud);
  void *ud;
  char exe[4096];
};

int each_module(struct dl_phdr_info *info, size_t, void *data) {
  ModWalk *w = (ModWalk *)data;
  u64 lo = ~0ull, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < lo) lo = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > hi) hi = ph.p_vaddr + ph.p_memsz;
  }
  if (hi <= lo) return 0;
  lo &= ~0xFFFull;  // a module's mapping starts at a page
  const char *path = info->dlpi_name;
  if (!path || !path[0]) path = w->exe;  // the program itself comes with an empty name
  PlatModule m{info->dlpi_addr + lo, hi - lo, path};
  w->fn(&m, w->ud);
  return 0;
}

}  // namespace

void plat_modules(void (*fn)(const PlatModule *m, void *ud), void *ud) {
  if (!fn) return;
  ModWalk w{fn, ud, {}};
  if (!plat_exe_path(w.exe, sizeof w.exe)) w.exe[0] = 0;
  dl_iterate_phdr(each_module, &w);
}
