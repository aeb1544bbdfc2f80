// Number settings of the texture code that have no row in the settings table.
#include <cerrno>
#include <cstdlib>

#include "core/base/cfg.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

int setting_number(const char *key, i64 *out) {
  const char *s = cfg_get(key);
  if (!s || !*s) return 0;
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(s, &end, 10);
  if (end == s || *end || errno) return 0;
  *out = v;
  return 1;
}
