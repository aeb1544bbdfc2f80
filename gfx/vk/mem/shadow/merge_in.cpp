// The shadow's base copies and the merge of CPU writes into the shadow.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"

// Takes snapshots of shadow bytes and later uses them to tell, byte by byte, whether the GPU or
// the CPU changed a place before letting CPU bytes into the shadow. This counter adds up conflicts
// settled for the CPU.
std::atomic<u64> merge_over{0};

namespace {
constexpr u64 kPage = 4096;
}  // namespace

u8 *merge_base(PoolRec *r, u64 lo, u64 hi) {
  if (!r || !r->smap || hi < lo || lo < r->import_lo || hi > r->import_hi || hi - lo > MERGE_BASE_MAX) return nullptr;
  // An empty range still gets one byte, so null always means refusal or failure.
  u8 *b = static_cast<u8 *>(malloc(hi - lo ? hi - lo : 1));
  if (b) memcpy(b, r->smap + (lo - r->import_lo), hi - lo);
  return b;
}

u64 merge_in(PoolRec *r, u64 a, u64 b, u8 *const *bases, const u64 *blo, int n, const u8 *src) {
  if (!r || !r->smap || b <= a) return 0;
  int cw = n > 0 ? merge_cpu_wins() : 0;
  u8 *sh = r->smap + (a - r->import_lo);
  u8 page[kPage];
  u64 taken = 0, over = 0;
  for (u64 x = a; x < b;) {
    // Each step ends at a page boundary, so it fits in page: from 0x1800 the first covers 0x800
    // bytes.
    u64 e = (x & ~(kPage - 1)) + kPage;
    if (e > b) e = b;
    u64 len = e - x, off = x - a;
    const u8 *m;
    if (src) {
      m = src + off;
    } else if (mem_trapped(x)) {
      // A read-trapped page still holds stale bytes: the GPU's are on their way.
      x = e;
      continue;
    } else {
      mem_copy_out(page, x, len);
      m = page;
    }
    u8 *o = sh + off;
    if (memcmp(m, o, len) != 0) {
      for (u64 i = 0; i < len; ++i) {
        if (m[i] == o[i]) continue;
        bool take = true;
        if (n > 0) {
          bool gpu = false, cpu = true;
          for (int k = 0; k < n; ++k) {
            u8 bb = bases[k][x + i - blo[k]];
            if (bb != o[i]) gpu = true;
            if (bb == m[i]) cpu = false;
          }
          // With base 5: shadow 5, CPU 7 takes 7; shadow 9, CPU 5 keeps 9; shadow 9, CPU 7 is a
          // conflict that cw decides.
          if (gpu && !cpu) {
            take = false;
          } else if (gpu && cpu) {
            take = cw != 0;
            if (take) ++over;
          }
        }
        if (!take) continue;
        o[i] = m[i];
        // The bases follow, or a later comparison would take this CPU byte for a GPU write.
        for (int k = 0; k < n; ++k) bases[k][x + i - blo[k]] = m[i];
        ++taken;
      }
    }
    x = e;
  }
  if (over) merge_over.fetch_add(over, std::memory_order_relaxed);
  return taken;
}
