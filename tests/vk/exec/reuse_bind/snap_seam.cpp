/*
 * Answers the buffer code's uniform snapshot lookups from a test's own ranges. Switching on stores
 * the ranges and sets both hooks; find and peek then share one search, cover, and switching off
 * clears everything.
 */
#include "tests/vk/exec/reuse_bind/snap_seam.h"

#include "gfx/vk/exec/buf/buf_int.h"

namespace {

std::vector<SnapRange> g_ranges;

// Compares by subtraction, so a huge addr + size cannot wrap into a match.
const SnapRange *cover(u64 addr, u64 size, u64 align, u64 *off) {
  for (const SnapRange &r : g_ranges)
    if (addr >= r.addr && size <= r.size && addr - r.addr <= r.size - size) {
      *off = r.off + (addr - r.addr);
      // A misaligned hit does not end the search; a later range may fit.
      if (!align || *off % align == 0) return &r;
    }
  return nullptr;
}

bool find(u64 addr, u64 size, u64 align, VkDescriptorBufferInfo *out) {
  u64 off = 0;
  const SnapRange *r = cover(addr, size, align, &off);
  if (!r) return false;
  *out = VkDescriptorBufferInfo{r->buf, off, size};
  return true;
}

const void *peek(u64 addr, u64 size, u64 align) {
  u64 off = 0;
  const SnapRange *r = cover(addr, size, align, &off);
  return r && r->host ? reinterpret_cast<const void *>(addr) : nullptr;
}

}  // namespace

void snap_seam_on(const std::vector<SnapRange> &ranges) {
  g_ranges = ranges;
  buf_test_usnap_find = find;
  buf_test_usnap_peek = peek;
}

void snap_seam_off(void) {
  g_ranges.clear();
  buf_test_usnap_find = nullptr;
  buf_test_usnap_peek = nullptr;
}
