// KZV_IND_TRACE: a line per indirect draw, up to the number of lines asked for, with the
// arguments read from guest memory when the processor can see them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/diag/diag_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"

namespace {

std::atomic<long> left{-1};  // lines still to write; -1 unread

u32 rd32(u64 addr) {
  u32 v;
  memcpy(&v, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), 4);
  return v;
}

long take_line() {
  long n = left.load(std::memory_order_relaxed);
  if (n < 0) {
    const char *s = cfg_get("KZV_IND_TRACE");
    long v = s ? strtol(s, nullptr, 10) : 0;
    if (v < 0) v = 0;
    left.compare_exchange_strong(n, v);
  }
  n = left.load(std::memory_order_relaxed);
  while (n > 0 && !left.compare_exchange_weak(n, n - 1)) {
  }
  return n;
}

}  // namespace

int ind_trace(VkExec *ex, const p_draw_idx_ind *d, const VkMemSpan *ind_span, const VkMemSpan *count_span, u32 max,
              u32 stride) {
  if (take_line() <= 0) return 0;
  int present = 0;
  const GfxShader *vs = shader_for(ex, 0, &present);
  const u8 *id = vs ? gfx_shader_input_id(vs) : nullptr;
  static const u8 zero[4] = {};
  if (!id) id = zero;
  const int indexed = d->itype >= 0;
  char tail[200];
  int len = 0;
  tail[0] = 0;
  if ((ind_span && ind_span->alloc) || (d->count && count_span && count_span->alloc)) {
    snprintf(tail, sizeof tail, " (device memory)");
  } else {
    const u32 n = d->count ? rd32(d->count) : 1;
    len = snprintf(tail, sizeof tail, " count=%u", n);
    const u32 step = stride ? stride : indexed ? 20 : 16;
    const u32 recs = max < 4 ? max : 4;
    for (u32 i = 0; i < recs && len < 136; i++) {
      const u64 at = d->ind + (u64)i * step;
      const int w = snprintf(tail + len, sizeof tail - (size_t)len, " [%u x%u @%u]", rd32(at), rd32(at + 4),
                             rd32(at + (indexed ? 16 : 12)));
      if (w < 0 || len + w >= (int)sizeof tail) break;
      len += w;
    }
  }
  char line[161];
  snprintf(line, sizeof line, "ind: f%llu vs %02x%02x%02x%02x itype %d ind %#llx count %#llx max %u stride %u%s",
           (unsigned long long)vk_hooks.exec_presented(), id[0], id[1], id[2], id[3], d->itype,
           (unsigned long long)d->ind, (unsigned long long)d->count, max, stride, tail);
  rt_log("%s", line);
  return 1;
}

void diag_ind_test_reset(void) { left.store(-1); }
