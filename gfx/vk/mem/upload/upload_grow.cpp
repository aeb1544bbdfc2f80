// Growth of the memory code's bookkeeping arrays.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/mem/upload/vk_upload.h"

void vk_mem_grow(void **array, int *cap, int need, size_t size) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 16;
  while (n < need) n *= 2;
  void *p = realloc(*array, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory (upload bookkeeping)");
  *array = p;
  *cap = n;
}
