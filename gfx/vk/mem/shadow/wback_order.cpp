// Write ordering: a submission that writes bytes an earlier recorded submission also writes must
// not reach the GPU before the earlier one's write-back. One flat table names, for every 4 KiB
// page of the first 512 GiB, the latest recorded submission that writes it.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/mem/shadow/wback_int.h"
#include "platform/plat_vm.h"

std::atomic<u64> wb_need;

namespace {

constexpr u64 kOrderTop = 1ull << 39;
constexpr u64 kPageShift = 12;

PlatOnce order_once;
int order_mode;  // WB_ORDER: 0 off, 1 on, 2 in the B blocks; written once, before order_once ends
u64 *wb_last;    // one timeline value per page, 0 when no recorded submission writes it

void order_read(void *) {
  int m = rt_knob("WB_ORDER", "1");
  if (m < 0 || m > 2) m = 1;
  if (m) {
    wb_last = static_cast<u64 *>(plat_mem_alloc((size_t)(kOrderTop >> kPageShift) * sizeof(u64)));
    if (!wb_last) m = 0;
  }
  order_mode = m;
  static const char *const how[] = {"off", "on", "in the B blocks"};
  rt_log("mem: a submission writing bytes of an earlier one waits on the GPU for its write-back %s (KZV_WB_ORDER)",
         how[m]);
}

}  // namespace

void wb_order_note(u64 lo, u64 hi, u64 f) {
  plat_once(&order_once, order_read, nullptr);
  if (!order_mode || f == 0 || hi <= lo || hi > kOrderTop) return;
  u64 need = 0;
  for (u64 p = lo >> kPageShift; p <= (hi - 1) >> kPageShift; p++) {
    const u64 old = __atomic_exchange_n(&wb_last[p], f, __ATOMIC_ACQ_REL);
    if (old && old < f && old > need) need = old;
  }
  if (!need || !shadow_mode_now(order_mode)) return;
  u64 cur = wb_need.load();
  while (cur < need && !wb_need.compare_exchange_weak(cur, need)) {
  }
}

u64 vk_mem_wb_need_take(u64 fence) {
  const u64 old = wb_need.exchange(0);
  return old < fence ? old : 0;
}
