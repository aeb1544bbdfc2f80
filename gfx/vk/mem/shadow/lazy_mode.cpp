// Whether merge bases may be lazy, read once, and the lazy bases' statistics line.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/shadow/lazy_int.h"

// Reads the knobs on the first lazy_base_on call and keeps the mode in lazy_mode; later calls load
// it and pass it through shadow_mode_now. A lazy_take whose pages cannot be trapped stores 0
// there, which ends lazy bases. lazy_log swaps the counters with zero, so each line covers the
// time since the one before.
std::atomic<int> lazy_mode{-1};
std::atomic<int> lazy_check_on;
LazyStats lzs;

namespace {

PlatOnce lazy_once;

const char *mode_text(int m) { return m == 0 ? "off" : m == 2 ? "in the B blocks" : "on"; }

void read_mode(void *) {
  int m = rt_knob("LAZY_BASE", "1");
  // Only an explicit 1: comparing every base against a full copy is not an A/B experiment.
  int check = m != 0 && rt_knob("LAZY_BASE_CHECK", "0") == 1;
  lazy_check_on.store(check, std::memory_order_relaxed);
  // Installed before the mode is published, so that no base traps pages without its callback.
  if (m) mem_base_hook(lazy_hook);
  rt_log("mem: lazy merge bases (guest pages read-only until written) %s%s (KZV_LAZY_BASE)", mode_text(m),
         check ? ", checked" : "");
  int unread = -1;
  // Replaces only the unread -1, so a mode stored meanwhile stands. The release also publishes
  // lazy_check_on, stored relaxed above.
  lazy_mode.compare_exchange_strong(unread, m, std::memory_order_acq_rel);
}

double mib(i64 bytes) { return (double)bytes / (1024.0 * 1024.0); }

}  // namespace

int lazy_base_on(void) {
  if (lazy_mode.load(std::memory_order_acquire) < 0) plat_once(&lazy_once, read_mode, nullptr);
  return shadow_mode_now(lazy_mode.load(std::memory_order_acquire));
}

void lazy_log(void) {
  if (lazy_mode.load(std::memory_order_acquire) <= 0) return;
  i64 made = lzs.made.exchange(0), bytes = lzs.bytes.exchange(0), eager = lzs.eager.exchange(0);
  i64 filled = lzs.filled.exchange(0), compared = lzs.compared.exchange(0);
  i64 diff = lzs.check_diff.exchange(0), diff_bytes = lzs.check_bytes.exchange(0);
  rt_log("mem: lazy bases since the last line: %lld (%.1f MiB, %.1f copied from the shadow), %lld pages copied "
         "before a write, %lld pages compared with guest memory at the write-back, %lld pages trapped now; check: "
         "%lld pages with %lld bytes different",
         (long long)made, mib(bytes), mib(eager), (long long)filled, (long long)compared,
         (long long)mem_base_pages(), (long long)diff, (long long)diff_bytes);
}
