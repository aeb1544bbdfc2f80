// Until lazy bases are made nothing reaches this: a merge-back without a lazy base never asks.
// Should one arrive, its buffer serves as a plain base.
#include "gfx/vk/mem/shadow/vk_lazy.h"

int lazy_page_base(LazyBase *, u64, const u8 *, u64, u8 *) { return 1; }
