// Guest ranges the command buffer's GPU work writes: each distinct range is announced to the
// memory code once and handed back to it at completion.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/res/res_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"

namespace {

// Takes the upper half of the product, where the multiplication has mixed in the low bits of the
// input. The mask must be a power of two minus one.
u32 slot_of(u64 addr, u64 size, u32 mask) {
  return (u32)((((size * 0x9e3779b97f4a7c15ull) ^ addr) * 0xbf58476d1ce4e5b9ull) >> 32) & mask;
}

// Linear probing. It ends because the table has two slots per possible entry and is never more
// than half full. The range must already be stored at index i.
void index_put(CbRes *r, int i) {
  const u32 mask = 2u * (u32)r->cwritten - 1;
  u32 s = slot_of(r->written[i].addr, r->written[i].size, mask);
  while (r->wslot[s] >= 0) s = (s + 1) & mask;
  r->wslot[s] = i;
}

// Doubles the list and rebuilds the index, as slot positions depend on the mask: 8 entries have 16
// slots and mask 15, 16 entries have 32 and mask 31.
void grow(CbRes *r) {
  if (r->cwritten > RES_MAX_ENTRIES) rt_fatal("vk: out of memory");
  const int cap = r->cwritten ? 2 * r->cwritten : 8;
  void *w = realloc(r->written, (u64)cap * sizeof(Range));
  if (!w) rt_fatal("vk: out of memory");
  r->written = static_cast<Range *>(w);
  free(r->wslot);
  r->wslot = static_cast<i32 *>(malloc(2 * (u64)cap * sizeof(i32)));
  if (!r->wslot) rt_fatal("vk: out of memory");
  // Bytes of 0xff make each entry -1, the empty mark.
  memset(r->wslot, 0xff, 2 * (u64)cap * sizeof(i32));
  r->cwritten = cap;
  for (int i = 0; i < r->nwritten; i++) index_put(r, i);
}

// The traced page and address; -1 unread, 0 none.
std::atomic<i64> wpage_addr{-1};
std::atomic<int> wpage_lines{0};

}  // namespace

// Ranges are the same only when both address and size match; overlapping ones are kept and
// announced separately. The probe stops at the first empty slot, which is valid because entries
// are not removed singly here.
void note_written(VkExec *ex, u64 addr, u64 size) {
  wpage_note(ex, addr, size, "storage");
  CbRes *r = cb_res_new(ex);
  if (r->cwritten) {
    const u32 mask = 2u * (u32)r->cwritten - 1;
    for (u32 s = slot_of(addr, size, mask); r->wslot[s] >= 0; s = (s + 1) & mask) {
      const Range &g = r->written[r->wslot[s]];
      if (g.addr == addr && g.size == size) return;
    }
  }
  if (r->nwritten == r->cwritten) grow(r);
  r->written[r->nwritten] = Range{addr, size};
  index_put(r, r->nwritten++);
  vk_mem_gpu_pending(addr, size);
}

void wpage_note(VkExec *ex, u64 addr, u64 size, const char *what) {
  i64 at = wpage_addr.load(std::memory_order_relaxed);
  // The setting is read on first use. Threads that race here parse the same text and store the
  // same value, so relaxed order is enough.
  if (at < 0) {
    const char *v = cfg_get("KZV_TRACE_WPAGE");
    at = v && *v ? (i64)strtoull(v, nullptr, 16) : 0;
    wpage_addr.store(at, std::memory_order_relaxed);
  }
  if (at == 0 || size == 0) return;
  const u64 a = (u64)at, page = a & ~u64(4095);
  // An end that wraps past 64 bits is clamped to the top of the address space, so the page tests
  // still hold.
  const u64 hi = addr + size < addr ? ~0ull : addr + size;
  if (hi <= page || addr >= page + 4096) return;
  // A setting inside a page narrows the trace to that address: with 0x12340, a write of 0x80 bytes
  // at 0x12300 is logged, one of 0x100 bytes at 0x12000 is not.
  if ((a & 4095) && (a < addr || a >= hi)) return;
  // At most 64 lines are logged in total over all threads.
  if (wpage_lines.fetch_add(1, std::memory_order_relaxed) >= 64) return;
  const prog_t *p = ex->prog;
  rt_log("vk: written page %#llx: %s %#llx+%#llx by program %llu (stage 0 code %#llx, %u stages), submission %llu, "
         "frame %llu",
         (unsigned long long)page, what, (unsigned long long)addr, (unsigned long long)size,
         (unsigned long long)(p ? p->serial : 0), (unsigned long long)(p ? p->sd[0].data : 0), p ? p->nstage : 0u,
         (unsigned long long)ex->fence, (unsigned long long)vk_exec_presented_frames());
}
