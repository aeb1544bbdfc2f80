// Interim: the memory layer's fault hooks are not in this tree yet.
#include "platform/platform.h"

__attribute__((weak)) int plat_fault_offer(int, u64, u64) { return 0; }
__attribute__((weak)) int plat_mem_readable(u64 addr, u64 n) { return 0; }
