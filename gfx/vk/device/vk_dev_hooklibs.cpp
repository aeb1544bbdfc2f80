// The loaded libraries that hook Vulkan or draw overlays: named in the log, since they are a
// common cause of crashes and slow frames that are not the program's own.
#include <cstdio>
#include <cstring>

#include "gfx/vk/device/vk_device_int.h"
#include "platform/plat_sys.h"

namespace {

constexpr const char *kOverlayPrefixes[] = {"libVkLayer", "libMangoHud", "libgamemode", "libobs_vkcapture"};

struct Join {
  char *out;
  size_t cap;
  size_t len;
  int n;
};

}  // namespace

int vk_is_hook_lib(const char *file) {
  for (const char *p : kOverlayPrefixes)
    if (strncmp(file, p, strlen(p)) == 0) return 1;
  return 0;
}

int vk_hook_libs_text(char *out, size_t cap) {
  if (!cap) return 0;
  out[0] = 0;
  Join j{out, cap < 256 ? cap : 256, 0, 0};
  plat_loaded_libs(
      [](const char *file, void *ud) {
        Join *j = (Join *)ud;
        if (!vk_is_hook_lib(file)) return;
        int w = snprintf(j->out + j->len, j->cap - j->len, "%s%s", j->n ? ", " : "", file);
        j->n++;
        if (w > 0) j->len += (size_t)w;
        if (j->len >= j->cap) j->len = j->cap - 1;  // cut at the end of the text
      },
      &j);
  return j.n > 0;
}
