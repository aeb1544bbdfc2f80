// Fixed seed (KZV_SEED): the game's random generators, its clock and the system's entropy become
// functions of the seed, so two runs with one seed play alike. A generator's seed depends on its
// call site and on how many generators that site made before, not on the order in which threads
// reach different sites.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

constexpr int kSites = 256;
constexpr u64 kPhi = 0x9E3779B97F4A7C15ull;
constexpr u64 kSubMul = 0x40A7B892E31B1A47ull;
constexpr u64 kCallMul = 0x61C8864680B583EBull;
constexpr u64 kFixedTime = 1767268800;  // 2026-01-01 12:00 UTC

struct Site {
  std::atomic<u64> lr{0};  // 0: free
  std::atomic<u64> n{0};
};

Site sites[kSites];
std::atomic<u64> entropy_calls{0};
std::atomic<int> time_logged{0};

// The seed, read once.
PlatOnce seed_once;
bool seed_given;     // KZV_SEED is set and not empty
u64 seed_value;
char seed_text[128];  // KZV_SEED as given (cut for the log)

void read_seed(void *) {
  const char *t = cfg_value("KZV_SEED");
  seed_given = t && *t;
  if (!seed_given) return;
  char *end;
  errno = 0;
  seed_value = strtoull(t, &end, 0);
  snprintf(seed_text, sizeof seed_text, "%s", t);
  // Only the leading number counts; say so, or two different texts giving one sequence would
  // look like a fault of the seed.
  if (*end || errno || t[0] < '0' || t[0] > '9')
    rt_log("seed: KZV_SEED=%s is not wholly a number: it is read as %llu (0x%llx)", seed_text,
           (unsigned long long)seed_value, (unsigned long long)seed_value);
}

// The seed: true and *out when KZV_SEED is set.
bool seed(u64 *out) {
  plat_once(&seed_once, read_seed, nullptr);
  if (!seed_given) return false;
  *out = seed_value;
  return true;
}

// The site of lr, claimed when it has none; null when every site belongs to another lr.
Site *site_of(u64 lr, const char *text) {
  if (!lr) return nullptr;  // 0 marks a free site; no call returns there
  u64 h = seed_mix(lr);
  for (int i = 0; i < kSites; ++i) {
    Site &s = sites[(h + (u64)i) % kSites];
    u64 cur = s.lr.load(std::memory_order_acquire);
    if (!cur) {
      if (s.lr.compare_exchange_strong(cur, lr, std::memory_order_acq_rel)) {
        rt_log("seed: the game's random generator seeded from KZV_SEED=%s at lr %#llx", text,
               (unsigned long long)lr);
        return &s;
      }
    }
    if (cur == lr) return &s;
  }
  return nullptr;
}

}  // namespace

u64 seed_mix(u64 x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

u64 seed_tick(u64 lr) {
  u64 sd;
  if (!seed(&sd)) {
    // Without a seed the game keeps its own randomness: a fresh value each time.
    u64 v = 0;
    if (!plat_random(&v, sizeof v)) v = seed_mix(lr ^ (u64)(uintptr_t)&v);
    return v >> 8;
  }
  Site *s = site_of(lr, seed_text);
  u64 k = s ? s->n.fetch_add(1, std::memory_order_relaxed) : 0;
  return seed_mix(sd ^ seed_mix(lr) ^ ((k + 1) * kPhi)) >> 8;
}

int seed_time(u64 *out) {
  u64 sd;
  if (!seed(&sd)) return 0;
  if (!time_logged.exchange(1, std::memory_order_relaxed))
    rt_log("seed: the system clock stopped at 2026-01-01 12:00 UTC (KZV_SEED)");
  *out = kFixedTime;
  return 1;
}

int seed_random(u64 sub, u64 *out) {
  u64 sd;
  if (!seed(&sd)) return 0;
  u64 z = entropy_calls.fetch_add(1, std::memory_order_relaxed);
  if (z == 0) rt_log("seed: the system's random entropy comes from KZV_SEED=%s", seed_text);
  *out = seed_mix(sd - (sub * kSubMul + (z + 1) * kCallMul));
  return 1;
}

void seed_test_reset(void) {
  for (Site &s : sites) {
    s.lr.store(0, std::memory_order_relaxed);
    s.n.store(0, std::memory_order_relaxed);
  }
  entropy_calls.store(0, std::memory_order_relaxed);
  time_logged.store(0, std::memory_order_relaxed);
  seed_once.state.store(0, std::memory_order_release);
}
