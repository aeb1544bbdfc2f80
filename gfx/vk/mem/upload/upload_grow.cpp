// Growth of the memory code's bookkeeping arrays.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/mem/upload/vk_upload.h"

// Grows an array by doubling from 16 entries, so a need of 40 gives 64. Added entries are
// uninitialised, and pointers into the old array become invalid.
void vk_mem_grow_as(void **array, int *cap, int need, size_t size, const char *what) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 16;
  while (n < need) n *= 2;
  void *p = realloc(*array, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory (%s)", what);
  *array = p;
  *cap = n;
}

void vk_mem_grow(void **array, int *cap, int need, size_t size) {
  vk_mem_grow_as(array, cap, need, size, "upload bookkeeping");
}
