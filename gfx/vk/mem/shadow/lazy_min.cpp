// Merge bases are plain copies while no base is lazy.
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "gfx/vk/mem/shadow/vk_lazy.h"

int lazy_base_on(void) { return 0; }
LazyBase *lazy_take(PoolRec *, u64, u64) { return nullptr; }
u8 *lazy_buf(LazyBase *) { return nullptr; }
u8 *lazy_check(LazyBase *) { return nullptr; }
void lazy_materialize(LazyBase *, u64, u64) {}
void lazy_free(LazyBase *) {}
void lazy_log(void) {}
int lazy_page_base(LazyBase *, u64, const u8 *, u64, u8 *) { return 1; }
