// TEMPORARY weak stand-ins for what the kernel uses of branches that are not merged yet (aligned
// heap blocks of the virtual-memory layer, the loader's symbol lookup). The real definitions
// replace them at link time; delete this file once both are in the tree.
#include <cstdlib>

#include "core/boot/loader.h"
#include "platform/plat_vm.h"

__attribute__((weak)) void *plat_aligned_alloc(size_t size, size_t align) {
  void *p = nullptr;
  return posix_memalign(&p, align < sizeof(void *) ? sizeof(void *) : align, size) == 0 ? p : nullptr;
}
__attribute__((weak)) void plat_aligned_free(void *p) { free(p); }
__attribute__((weak)) u64 ldr_symbol(const char *name) { return 0; }
