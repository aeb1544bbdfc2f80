// KZV_IND_TRACE: a line per indirect draw, up to the number of lines asked for, with the
// arguments read from guest memory when the processor can see them.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/diag/diag_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"

namespace {

std::atomic<long> left{-1};  // lines still to write; -1 unread

// The address must be readable by the processor; the copy allows it to be unaligned.
u32 rd32(u64 addr) {
  u32 v;
  memcpy(&v, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), 4);
  return v;
}

constexpr int LINE_MAX_CHARS = 160;

// Appends to a line of at most 160 characters (buffer of 161) at *len.
void add(char *line, int *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// vsnprintf returns the length it wanted, not what it wrote, so len is held at 160 after a cut and
// later calls add nothing.
void add(char *line, int *len, const char *fmt, ...) {
  if (*len >= LINE_MAX_CHARS) return;
  va_list ap;
  va_start(ap, fmt);
  const int w = vsnprintf(line + *len, (size_t)(LINE_MAX_CHARS + 1 - *len), fmt, ap);
  va_end(ap);
  if (w > 0) *len = *len + w < LINE_MAX_CHARS ? *len + w : LINE_MAX_CHARS;
}

// Returns the lines left before this one was taken, so a setting of 2 yields 2, 1, then 0.
// Negative settings become 0 because -1 means unread, and the exchange loop keeps racing threads
// from going below 0.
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
  char line[LINE_MAX_CHARS + 1];
  int len = snprintf(line, sizeof line, "ind: f%llu vs %02x%02x%02x%02x itype %d ind %#llx count %#llx max %u stride %u",
                     (unsigned long long)vk_hooks.exec_presented(), id[0], id[1], id[2], id[3], d->itype,
                     (unsigned long long)d->ind, (unsigned long long)d->count, max, stride);
  if (len < 0) len = 0;
  if (len > LINE_MAX_CHARS) len = LINE_MAX_CHARS;
  // Spans with an allocation are not read here, since their contents may be out of the processor's
  // reach.
  if ((ind_span && ind_span->alloc) || (d->count && count_span && count_span->alloc)) {
    add(line, &len, " (device memory)");
  } else {
    add(line, &len, " count=%u", d->count ? rd32(d->count) : 1u);
    // A zero stride means packed records: five 32-bit words when indexed, four otherwise.
    const u32 step = stride ? stride : indexed ? 20 : 16;
    const u32 recs = max < 4 ? max : 4;
    for (u32 i = 0; i < recs && len < 136; i++) {
      const u64 at = d->ind + (u64)i * step;
      // Vertex or index count, instance count and first instance; the last is the fifth word of an
      // indexed record and the fourth of a plain one.
      add(line, &len, " [%u x%u @%u]", rd32(at), rd32(at + 4), rd32(at + (indexed ? 16 : 12)));
    }
  }
  rt_log("%s", line);
  return 1;
}

void diag_ind_test_reset(void) { left.store(-1); }
