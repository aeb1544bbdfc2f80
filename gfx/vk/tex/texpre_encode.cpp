#include "gfx/vk/tex/texpre.h"

#include "core/base/host.h"

// The BC7 pre-encoder tool.
int vk_texpre_encode(void) {
  rt_log("texpre: the BC7 pre-encoder is not built yet");
  return 1;
}
