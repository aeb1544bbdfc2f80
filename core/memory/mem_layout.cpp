// The guest address space: every region reserved once at its fixed place at start-up. When a
// place is taken (by the loader's libraries, say), the process starts itself again, which
// usually gets a fresh address-space layout.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/memory/memory_int.h"

MemState M;

namespace {

constexpr u64 GiB = 1ull << 30;
constexpr int kMaxReexec = 20;
const char kBlockText[] = "a 14 GiB stack and heap block below the game's modules";
const char kAliasText[] = "a 64 GiB alias region below 2^39";

void reserve_or_reexec(u64 a, u64 n, int watch, const char *what) {
  if (!plat_mem_reserve(a, n, watch)) reexec_or_fail(what);
}

// KZV_WATCH_BACKEND ("trap" or "kernel") tracks guest writes with the named back end instead of
// the best this kernel offers, so that tests can run the trap back end where both exist. A range
// keeps the back end it was reserved with: read once, before the first watched reservation.
void watch_backend_setting(void) {
  const char *v = cfg_get("KZV_WATCH_BACKEND");
  if (!v || !*v) return;
  const int b = strcmp(v, "trap") == 0 ? PLAT_WATCH_TRAP : strcmp(v, "kernel") == 0 ? PLAT_WATCH_KERNEL : 0;
  if (!b) rt_fatal("memory: KZV_WATCH_BACKEND must be trap or kernel, not '%s'", v);
  if (!plat_mem_watch_force(b))
    rt_fatal("memory: KZV_WATCH_BACKEND=%s is unavailable: %s", v, plat_mem_watch_unavailable(b));
  rt_log("mem: write watch by the %s back end (KZV_WATCH_BACKEND)", v);
}

}  // namespace

void reexec_or_fail(const char *what) {
  char text[32];
  int n = 0;
  if (plat_getenv("KZV_REEXEC", text, sizeof text)) n = atoi(text);
  if (n >= kMaxReexec) rt_fatal("memory: %s is not free after %d attempts", what, n);
  snprintf(text, sizeof text, "%d", n + 1);
  rt_log("mem: %s is taken; starting again (attempt %d)", what, n + 1);
  // Without the counter the next process would start from 0 again and never give up.
  if (!plat_setenv("KZV_REEXEC", text)) rt_fatal("memory: %s is taken and the attempt count cannot be passed on", what);
  plat_reexec();
}

void mem_reserve_layout(u64 mods_lo, u64 end) {
  if (end > MEM_KERNEL_BASE) {
    rt_fatal("memory: modules end at %#llx, inside the kernel region", (unsigned long long)end);
  }
  watch_backend_setting();
  if (end > mods_lo) reserve_or_reexec(mods_lo, end - mods_lo, 0, "the module window");
  reserve_or_reexec(MEM_KERNEL_BASE, MEM_KERNEL_SIZE, 0, "the kernel region");
  reserve_or_reexec(MEM_HOSTFN_BASE, MEM_HOSTFN_SIZE, 0, "the host-function window");

  // Without game code nothing lies in the module window: the kernel region bounds the searches.
  u64 limit = end > mods_lo ? mods_lo : MEM_KERNEL_BASE;
  if (limit <= 0x47FFFFFFFull) reexec_or_fail(kBlockText);
  u64 low = 0;
  for (u64 at = 4 * GiB;; at += GiB) {
    if (plat_mem_reserve(at, MEM_BLOCK_SIZE, 1)) {
      low = at;
      break;
    }
    if (at + 15 * GiB > limit) reexec_or_fail(kBlockText);
  }

  u64 alias = (low + 0x440000000ull) & ~0xFFFFFFFFull;
  if (alias + MEM_ALIAS_SIZE > limit) reexec_or_fail(kAliasText);
  while (!plat_mem_reserve(alias, MEM_ALIAS_SIZE, 1)) {
    if (alias + 68 * GiB > limit) reexec_or_fail(kAliasText);
    alias += 4 * GiB;
  }

  M.mods_lo = mods_lo;
  M.block = low;
  M.L.heap = {low + 0x30000000ull, MEM_HEAP_MAX};
  M.L.alias = {alias, MEM_ALIAS_SIZE};
  plat_mem_fault_hook(thaw_fault);

  M.alias_pages = static_cast<u8 *>(plat_mem_alloc(MEM_ALIAS_PAGES));
  if (!M.alias_pages) rt_fatal("memory: cannot allocate the alias page map");

  cfg_init();
  const char *pool_text = cfg_get("KZV_APP_POOL");
  u64 pool = pool_text ? strtoull(pool_text, nullptr, 0) : 0x265100000ull;
  if (pool == 0) rt_fatal("memory: KZV_APP_POOL is 0");

  M.L.aslr = {low, MEM_GUEST_TOP - low};
  M.L.stack = {low + 0x10000000ull, 0x10000000ull};
  M.L.kernel = {MEM_KERNEL_BASE, MEM_KERNEL_SIZE};
  M.L.hostfn = {MEM_HOSTFN_BASE, MEM_HOSTFN_SIZE};

  const char *lazy_text = cfg_get("KZV_LAZY_COMMIT");
  M.lazy = lazy_text ? atoi(lazy_text) : 1;
  plat_mem_lazy_hook(access_fault);
  M.L.pool = pool;  // last: a non-zero pool marks the layout as filled
}

void mem_init(void) {
  if (M.L.pool) return;
  u64 lo = 0, end = 0;
  // The binding decides whether there is game code to make room for. A run that needs no game
  // (a settings probe, a package tool) must not fail for want of one, so a binding that fails
  // leaves the layout without a module window; anything that needs the game asks rt_game and
  // stops there with the binding's reason.
  if (const RtGame *g = rt_game_try()) {
    lo = ~0ull;
    for (int i = 0; i < g->nmodules; ++i) {
      const RtGameModule &m = g->modules[i];
      if (m.base < lo) lo = m.base;
      if (m.base + m.size > end) end = m.base + m.size;
    }
    end = (end + 0xFFFF) & ~0xFFFFull;
  }
  mem_reserve_layout(lo, end);
}

const RtGuestLayout *mem_layout(void) { return &M.L; }

int in_block(u64 a) { return M.block && a >= M.block && a - M.block < MEM_BLOCK_SIZE; }
int in_alias(u64 a) { return M.L.alias.size && a >= M.L.alias.base && a - M.L.alias.base < MEM_ALIAS_SIZE; }

int watched(u64 addr, u64 size) {
  if (size == 0) return in_block(addr) || in_alias(addr);
  u64 last = addr + size - 1;
  if (last < addr) return 0;
  return (in_block(addr) && in_block(last)) || (in_alias(addr) && in_alias(last));
}
