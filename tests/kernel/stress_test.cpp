// A randomised stress run: more guest threads than cores, of random priorities, on a mutex, a
// bounded queue with two condition variables, a counting semaphore on the address arbiter and a
// pool of fibers that move between the threads. Every wait without a limit must end (a lost
// wake-up shows as a join that never returns, which ends the child), and the counters must add
// up. The seed is printed, so a failing run can be repeated with KZV_STRESS_SEED.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tests/kernel/kernel_world.h"

namespace {

u64 A(const void *p) { return (u64)(uintptr_t)p; }

constexpr int kThreads = 12;
constexpr int kProducers = 4;
constexpr int kItems = 400;       // per producer
constexpr int kOps = 400;         // random operations per thread
constexpr int kQueue = 8;         // bounded queue slots
constexpr u32 kSemaphore = 3;     // holders at once
constexpr int kFibers = 4;

struct Rng {
  u64 s;
  u64 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int n) { return (int)(next() % (u64)n); }
};

// Shared state, in guest memory where the kernel reads it.
struct World {
  u32 mutex, not_empty, not_full, sem;
  u32 pad;
  u64 queue[kQueue];
  int head, count;
  u64 produced_sum, consumed_sum;
  long counter;  // under the mutex
  std::atomic<int> holders, holders_max, forever_timeouts;
  std::atomic<long> fiber_runs;
};

World *W;
u64 g_seed;

struct PoolFiber {
  u8 *obj;
  FiberBody body;
  std::atomic<int> claimed;
  long runs;  // written only by whoever runs the fiber, which the claim serialises
};
PoolFiber *g_pool;

void cv_wait(Cpu *c, u32 *key, u32 tag, i64 ns) {
  u64 r = svc(c, 0x1C, A(&W->mutex), A(key), tag, (u64)ns);
  if (r == KERN_ERR_TIMEOUT) {
    if (ns < 0) W->forever_timeouts.fetch_add(1);
    user_lock(c, &W->mutex, tag);  // a timed-out waiter takes the mutex back itself
  } else if (r != 0) {
    ADD_FAILURE() << "condition wait " << std::hex << r;
  }
}

// The SDK's signal: only when the key says that someone waits.
void cv_signal(Cpu *c, u32 *key, int n) {
  if (__atomic_load_n(key, __ATOMIC_SEQ_CST) != 0) svc(c, 0x1D, A(key), (u64)(u32)n);
}

void produce(Cpu *c, u32 tag, u64 item, Rng &rng) {
  user_lock(c, &W->mutex, tag);
  while (W->count == kQueue) cv_wait(c, &W->not_full, tag, rng.below(4) ? -1 : 1000000);
  W->queue[(W->head + W->count++) % kQueue] = item;
  W->produced_sum += item;
  cv_signal(c, &W->not_empty, rng.below(3) ? 1 : 0);
  user_unlock(c, &W->mutex, tag);
}

void consume(Cpu *c, u32 tag, Rng &rng) {
  user_lock(c, &W->mutex, tag);
  while (W->count == 0) cv_wait(c, &W->not_empty, tag, rng.below(4) ? -1 : 1000000);
  u64 item = W->queue[W->head];
  W->head = (W->head + 1) % kQueue;
  --W->count;
  W->consumed_sum += item;
  cv_signal(c, &W->not_full, 1);
  user_unlock(c, &W->mutex, tag);
}

void sem_acquire(Cpu *c) {
  for (;;) {
    u32 v = __atomic_load_n(&W->sem, __ATOMIC_SEQ_CST);
    if (v > 0) {
      if (__atomic_compare_exchange_n(&W->sem, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
      continue;
    }
    u64 r = svc(c, 0x34, A(&W->sem), 2, 0, ~0ull);  // sleep while it reads 0
    if (r != 0 && r != KERN_ERR_STATE) ADD_FAILURE() << "arbiter wait " << std::hex << r;
  }
}

void sem_release(Cpu *c) {
  __atomic_fetch_add(&W->sem, 1, __ATOMIC_SEQ_CST);
  svc(c, 0x35, A(&W->sem), 0, 0, 1);
}

void random_op(Cpu *c, u32 tag, Rng &rng) {
  switch (rng.below(5)) {
    case 0:
      user_lock(c, &W->mutex, tag);
      ++W->counter;
      if (rng.below(4) == 0) svc(c, 0x0B, 0);  // yield while holding the mutex
      user_unlock(c, &W->mutex, tag);
      break;
    case 1: {
      sem_acquire(c);
      int now = W->holders.fetch_add(1) + 1;
      int m = W->holders_max.load();
      while (now > m && !W->holders_max.compare_exchange_weak(m, now)) {
      }
      svc(c, 0x0B, rng.below(2) ? 0 : 20000);
      W->holders.fetch_sub(1);
      sem_release(c);
      break;
    }
    case 2: {
      PoolFiber &f = g_pool[rng.below(kFibers)];
      int free_claim = 0;
      if (f.claimed.compare_exchange_strong(free_claim, 1)) {
        rt_call(c, fib_switch(), 1, A(f.obj));
        f.claimed.store(0);
      }
      break;
    }
    case 3:
      svc(c, 0x0B, rng.below(2) ? 0 : 1000 * (u64)rng.below(100));
      break;
    default: {
      u32 *word = &W->pad;  // a wait that always times out at once, and a signal nobody hears
      svc(c, 0x34, A(word), 2, 0, 0);
      svc(c, 0x35, A(word), 0, 0, 1);
      break;
    }
  }
}

void stress(Cpu *c) {
  const char *s = getenv("KZV_STRESS_SEED");
  g_seed = s ? strtoull(s, nullptr, 0) : (kern_now_ns() | 1);
  printf("stress seed %#llx\n", (unsigned long long)g_seed);
  W = guest_alloc<World>(sizeof(World));
  W->sem = kSemaphore;
  g_pool = new PoolFiber[kFibers];
  for (int i = 0; i < kFibers; ++i) {
    PoolFiber *f = &g_pool[i];
    f->obj = guest_alloc<u8>(256);
    f->body = [f](Cpu *fc) -> u64 {
      for (;;) {
        ++f->runs;
        W->fiber_runs.fetch_add(1);
        rt_call(fc, fib_switch(), 1, 0);  // back to whichever thread resumed it
      }
    };
    rt_call(c, fib_init(), 6, A(f->obj), fiber_entry(), A(&f->body), A(guest_alloc<u8>(0x8000)), 0x8000, 0);
  }
  Rng seeder{g_seed};
  u32 h[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    u64 seed = seeder.next() | 1;
    int prio = 40 + seeder.below(11);
    int core = seeder.below(3) == 0 ? seeder.below(6) : -2;
    h[i] = spawn(c, [i, seed](Cpu *tc) {
      Rng rng{seed};
      u32 tag = self_handle(tc);
      for (int op = 0; op < kOps; ++op) {
        if (i < kProducers) produce(tc, tag, (u64)(i * 1000 + op % kItems + 1), rng);
        random_op(tc, tag, rng);
      }
      for (int k = kOps; k < kItems; ++k) {
        if (i < kProducers) produce(tc, tag, (u64)(i * 1000 + k + 1), rng);
      }
      // The consumers take exactly what the producers make.
      if (i >= kProducers) {
        int share = kProducers * kItems / (kThreads - kProducers);
        for (int k = 0; k < share; ++k) consume(tc, tag, rng);
      }
    }, prio, core);
  }
  for (u32 t : h) join(c, t);
  long fiber_sum = 0;
  for (int i = 0; i < kFibers; ++i) fiber_sum += g_pool[i].runs;
  EXPECT_EQ(W->count, 0) << "seed " << g_seed;
  EXPECT_EQ(W->produced_sum, W->consumed_sum) << "seed " << g_seed;
  EXPECT_EQ(W->forever_timeouts.load(), 0);
  EXPECT_LE(W->holders_max.load(), (int)kSemaphore) << "seed " << g_seed;
  EXPECT_EQ(W->sem, kSemaphore);
  EXPECT_EQ(W->mutex, 0u) << "the mutex is free at the end";
  EXPECT_EQ(fiber_sum, W->fiber_runs.load());
  EXPECT_GT(W->counter, 0);
  EXPECT_GT(fiber_sum, 0);
  static_assert(kProducers * kItems % (kThreads - kProducers) == 0, "consumers split the items evenly");
  static_assert(kOps <= kItems, "producers make their items in and after the random part");
}

TEST(Stress, RandomisedWaitsWithAddressQueues) { in_guest(stress); }

TEST(Stress, RandomisedWaitsUnderTheKernelLock) { in_guest(stress, {"KZV_ADDR_QUEUES=0"}); }

TEST(Stress, RandomisedWaitsWithFreeCores) { in_guest(stress, {"KZV_FREE_CORES=1"}); }

}  // namespace
