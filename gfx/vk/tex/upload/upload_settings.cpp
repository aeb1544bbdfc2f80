// Settings of the upload read once: whether storage the write watch cannot follow is hashed, and
// which addresses are traced.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "platform/plat_vm.h"

namespace {

std::atomic<int> g_hash{-1};  // -1 not decided yet
// KZV_TRACE_ADDR: 1 until read, 0 off, all ones for every address, else one address.
std::atomic<u64> g_trace_addr{1};
std::atomic<u64> g_traced{0};
// KZV_ASTC_PROBE_LEVEL: INT32_MIN until read, -1 off.
std::atomic<int> g_probe_level{INT32_MIN};

u64 read_trace_addr() {
  const char *v = cfg_get("KZV_TRACE_ADDR");
  if (!v || !*v) return 0;
  if (strcmp(v, "all") == 0) return ~0ull;
  return strtoull(v, nullptr, 16);
}

}  // namespace

int hash_untracked(void) {
  int h = g_hash.load(std::memory_order_acquire);
  if (h >= 0) return h;
  // One page at the guest heap's base tells whether this platform watches writes at all.
  u64 page = 0;
  const int no_watch = plat_mem_written(mem_layout()->heap.base, 4096, &page, 1, 0) < 0;
  const char *v = cfg_get("KZV_TEX_HASH_UNTRACKED");
  const int want = v && *v ? atoi(v) != 0 : no_watch;
  int expect = -1;
  if (g_hash.compare_exchange_strong(expect, want) && no_watch)
    rt_log("vk: no write watch (on Linux, userfaultfd refused: in a container, allow it in its seccomp profile): "
           "texture storage %s, much slower than with it (KZV_TEX_HASH_UNTRACKED)",
           want ? "is hashed once per submission instead" : "is uploaded again at every check");
  return g_hash.load(std::memory_order_acquire);
}

int tracing(u64 addr) {
  u64 t = g_trace_addr.load(std::memory_order_acquire);
  if (t == 1) {
    const u64 read = read_trace_addr();
    g_trace_addr.compare_exchange_strong(t, read);
    t = g_trace_addr.load(std::memory_order_acquire);
  }
  if (t == 0) return 0;
  if (t == ~0ull) return g_traced.fetch_add(1, std::memory_order_relaxed) < 20000;
  if (t != addr) return 0;
  return g_traced.fetch_add(1, std::memory_order_relaxed) < 64;
}

int up_astc_probe_level(void) {
  int v = g_probe_level.load(std::memory_order_acquire);
  if (v != INT32_MIN) return v;
  const char *s = cfg_get("KZV_ASTC_PROBE_LEVEL");
  char *end = nullptr;
  const long l = s && *s ? strtol(s, &end, 10) : -1;
  v = s && *s && end != s && l >= 0 && l < 32 ? (int)l : -1;
  g_probe_level.store(v, std::memory_order_release);
  return v;
}

void up_settings_reset(void) {
  g_probe_level.store(INT32_MIN);
  g_hash.store(-1);
  g_trace_addr.store(1);
  g_traced.store(0);
}
