// The shared libraries loaded in the process, by file name.
#include <link.h>

#include <cstring>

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
