// Submit capture while it is not built: every pool is queried by its sync.
#include "gfx/vk/mem/shadow/shadow_int.h"

void vk_mem_shadow_capture(u64) {}
void cap_apply(u64) {}
int cap_split(PoolRec **, int n) { return n; }
void cap_activate(PoolRec **, int) {}
void cap_forget(PoolRec *) {}
void cap_log(void) {}
void cap_reset(void) {}
int vk_mem_shadow_state(u64) { return 0; }
