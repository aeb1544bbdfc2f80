// Lock words, condition variables, WaitSynchronization, events and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/kernel/kernel_world.h"

namespace {

// Records the order in which threads call add(). fetch_add gives each caller its own slot, so
// concurrent calls never share one, but the count rises before the slot is written: read text()
// only once the adding threads have been joined. One instance holds at most eight entries.
struct Order {
  std::atomic<int> n{0};
  int idx[8];
  void add(int i) { idx[n.fetch_add(1)] = i; }
  std::string text() const {
    std::string s;
    for (int i = 0; i < n.load(); ++i) s += (i ? " " : "") + std::to_string(idx[i]);
    return s;
  }
};

// A lower number is a better priority. Waiters 0 to 4 arrive with 40, 30, 40, 30 and 35, so the
// lock goes to 1 and 3 (both 30, in order of arrival), then 4, then 0 and 2.
TEST(LockWord, ReleaseHandsTheLockToTheBestEarliestWaiter) {
  in_guest([](Cpu *c) {
    static Order order;
    u32 *word = guest_alloc<u32>();
    // A held lock word is simply its owner's handle, so storing this thread's handle takes the
    // lock without a call, and each thread spawned below finds it taken.
    u32 me = self_handle(c);
    *word = me;
    const int prios[5] = {40, 30, 40, 30, 35};
    u32 h[5];
    for (int i = 0; i < 5; ++i) {
      h[i] = spawn(c, [word, i](Cpu *tc) {
        u32 tag = self_handle(tc);
        user_lock(tc, word, tag);
        order.add(i);
        user_unlock(tc, word, tag);
      }, prios[i]);
      // Each thread must be blocked before the next one is spawned, because arrival order decides
      // between equal priorities.
      ASSERT_TRUE(wait_state(c, h[i], W_LOCK));
    }
    EXPECT_EQ(*word, me | KERN_LOCK_WAITERS);
    user_unlock(c, word, me);
    for (u32 t : h) join(c, t);
    EXPECT_EQ(order.text(), "1 3 4 0 2");
    EXPECT_EQ(*word, 0u) << "free after the last release";
  });
}

TEST(LockWord, TheWaitersBitStaysWhileOthersWait) {
  in_guest([](Cpu *c) {
    u32 *word = guest_alloc<u32>();
    u32 me = self_handle(c);
    *word = me;
    // Keeps the new owner inside the lock until this thread has read the word. Without it the
    // owner could unlock first, and the word would already name the other thread.
    static std::atomic<int> release;
    u32 h[2];
    int prios[2] = {44, 40};
    for (int i = 0; i < 2; ++i) {
      h[i] = spawn(c, [word](Cpu *tc) {
        u32 tag = self_handle(tc);
        user_lock(tc, word, tag);
        while (!release.load()) svc(tc, 0x0B, 200000);
        user_unlock(tc, word, tag);
      }, prios[i]);
      ASSERT_TRUE(wait_state(c, h[i], W_LOCK));
    }
    // Waiter 1 arrived second but has the better priority, 40 against 44. The word must still
    // carry the waiters bit, since that is what makes the new owner's unlock hand the lock on to
    // waiter 0.
    EXPECT_EQ(svc(c, 0x1B, (u64)(uintptr_t)word), 0u);
    EXPECT_EQ(*word, h[1] | KERN_LOCK_WAITERS) << "the priority-40 waiter owns it, the other still waits";
    release.store(1);
    for (u32 t : h) join(c, t);
    EXPECT_EQ(*word, 0u);
  });
}

TEST(LockWord, AWaitOnAStaleOwnerReturnsAtOnce) {
  in_guest([](Cpu *c) {
    u32 *word = guest_alloc<u32>();
    *word = 0x1234;  // no waiters bit: the owner already released it as the caller sees it
    // The arguments are the expected owner, the address of the word and the caller's own tag. A
    // result of 0 does not mean that the caller owns the lock: here the word still names the other
    // owner afterwards.
    EXPECT_EQ(svc(c, 0x1A, 0x1234, (u64)(uintptr_t)word, self_handle(c)), 0u);
    EXPECT_EQ(*word, 0x1234u);
  });
}

// The lock wait compares the whole 32-bit word with the owner (the low half of x0) plus the
// waiters bit; top bits are owner bits like any other. A match blocks until a release hands the
// lock over, anything else returns at once.
struct LockWaitCase {
  u32 word;
  u64 x0;
  bool blocks;
};

TEST(LockWord, HighBitWordsAreComparedWhole) {
  // The waiters bit is 0x40000000. Row 1: 0x80001234 plus the bit is 0xC0001234, a match. Row 2
  // gives the same once the upper half of x0 is dropped. In row 4 the owner already contains the
  // bit. Row 5 compares 0x40001234, row 6 compares 0xC0001234 with a word that lacks the bit, and
  // row 7 compares 0x7FFFFFFF, so these three return at once.
  static const LockWaitCase cases[] = {
      {0xC0001234, 0x80001234, true},
      {0xC0001234, 0xFFFFFFFF80001234ull, true},
      {0xFFFFFFFF, 0xBFFFFFFF, true},
      {0xFFFFFFFF, 0xFFFFFFFF, true},
      {0xC0001234, 0x1234, false},
      {0x80001234, 0x80001234, false},
      {0xFFFFFFFF, 0x3FFFFFFF, false},
  };
  in_guest([](Cpu *c) {
    for (const LockWaitCase &k : cases) {
      u32 *word = guest_alloc<u32>();
      *word = k.word;
      // Written by the spawned thread and read here after the join. The starting value 1 makes
      // sure that a 0 seen later came from the call.
      static u32 res, tag;
      res = 1;
      u64 x0 = k.x0;
      u32 h = spawn(c, [word, x0](Cpu *tc) {
        tag = self_handle(tc);
        res = (u32)svc(tc, 0x1A, x0, (u64)(uintptr_t)word, tag);
      });
      if (k.blocks) {
        ASSERT_TRUE(wait_state(c, h, W_LOCK)) << std::hex << "word " << k.word << " x0 " << k.x0;
        EXPECT_EQ(svc(c, 0x1B, (u64)(uintptr_t)word), 0u);
        join(c, h);
        // The thread was the only waiter, so the word is its bare tag, without the waiters bit. It
        // exits without unlocking, which is harmless to later rows because each allocates its own
        // word.
        EXPECT_EQ(*word, tag) << std::hex << "handed over, word " << k.word << " x0 " << k.x0;
      } else {
        join(c, h);
        EXPECT_EQ(*word, k.word) << std::hex << "untouched, x0 " << k.x0;
      }
      EXPECT_EQ(res, 0u) << std::hex << "word " << k.word << " x0 " << k.x0;
    }
  });
}

// A condition waiter that a signal moves onto a mutex whose owner word has its top bit set
// joins the owner's waiters and gets the lock at the owner's release.
TEST(CondVar, AWaiterMovesOntoAHighBitOwner) {
  in_guest([](Cpu *c) {
    u32 *lock = guest_alloc<u32>(), *key = guest_alloc<u32>();
    static u32 res, tag;
    res = 1;
    u32 h = spawn(c, [=](Cpu *tc) {
      tag = self_handle(tc);
      user_lock(tc, lock, tag);
      // The wait gives up the mutex while it blocks and returns 0 only once the thread owns it
      // again, so the thread must unlock afterwards.
      res = (u32)svc(tc, 0x1C, (u64)(uintptr_t)lock, (u64)(uintptr_t)key, tag, ~0ull);
      EXPECT_EQ(__atomic_load_n(lock, __ATOMIC_ACQUIRE), tag) << "owns the mutex, nobody else waits";
      user_unlock(tc, lock, tag);
    });
    // Once the thread is blocked here it has released the mutex. Storing the other owner's tag any
    // earlier could overwrite the thread's own tag while it still holds the lock.
    ASSERT_TRUE(wait_state(c, h, W_CONDVAR));
    *lock = 0x80005678;  // another owner's tag with the top bit set
    EXPECT_EQ(svc(c, 0x1D, (u64)(uintptr_t)key, 1), 0u);
    // The signal does not let the thread run, because the mutex is taken: its state goes from
    // waiting on the key to waiting on the lock.
    EXPECT_TRUE(wait_state(c, h, W_LOCK));
    EXPECT_EQ(*lock, 0xC0005678u) << "the waiters bit is added, the owner bits kept";
    // Plays the release of the made-up owner. The word then passes to the waiter, whose own unlock
    // leaves it at 0.
    EXPECT_EQ(svc(c, 0x1B, (u64)(uintptr_t)lock), 0u);
    join(c, h);
    EXPECT_EQ(res, 0u);
    EXPECT_EQ(*lock, 0u);
  });
}

// The signal count is the low half of x1 read as signed: 0 or below wakes every waiter.
struct CountCase {
  u64 x1;
  int woken;  // of two waiters
};

TEST(CondVar, SignalCountsWithTheTopBitWakeAll) {
  // 0x80000000 and 0xFFFFFFFF are negative as signed values, and 0x100000000 has a low half of 0,
  // so these wake everyone. 0x100000001 has a low half of 1 and wakes one. 0x7FFFFFFF is a plain
  // positive count larger than the two waiters.
  static const CountCase cases[] = {
      {0x80000000, 2}, {0xFFFFFFFF, 2}, {0x100000000ull, 2}, {0x100000001ull, 1}, {0x7FFFFFFF, 2},
  };
  in_guest([](Cpu *c) {
    for (const CountCase &k : cases) {
      u32 *lock = guest_alloc<u32>(), *key = guest_alloc<u32>();
      static std::atomic<int> done;
      done.store(0);
      u32 h[2];
      for (u32 &t : h) {
        t = spawn(c, [=](Cpu *tc) {
          u32 tag = self_handle(tc);
          user_lock(tc, lock, tag);
          EXPECT_EQ(svc(tc, 0x1C, (u64)(uintptr_t)lock, (u64)(uintptr_t)key, tag, ~0ull), 0u);
          done.fetch_add(1);
          user_unlock(tc, lock, tag);
        });
        // Blocking the threads one after the other makes h[0] the earlier waiter, so a count of 1
        // wakes it and leaves h[1] on the key.
        ASSERT_TRUE(wait_state(c, t, W_CONDVAR));
      }
      EXPECT_EQ(svc(c, 0x1D, (u64)(uintptr_t)key, k.x1), 0u);
      ASSERT_TRUE(eventually(c, [&] { return done.load() == k.woken; })) << std::hex << "count " << k.x1;
      // The key reads 1 while somebody still waits on it and 0 once the last waiter has been taken
      // off.
      EXPECT_EQ(*key, k.woken == 2 ? 0u : 1u) << std::hex << "count " << k.x1;
      if (k.woken < 2) {
        EXPECT_EQ(kern_thread_state(h[1]), W_CONDVAR) << std::hex << "count " << k.x1;
        // Wakes the waiter that is left over; it has no deadline, so the joins below would
        // otherwise never finish.
        EXPECT_EQ(svc(c, 0x1D, (u64)(uintptr_t)key, 0), 0u);
      }
      for (u32 t : h) join(c, t);
    }
  });
}

// Threads 0, 1 and 2 have priorities 45, 35 and 40, so three single signals must wake them as 1,
// 2, 0, whatever order they arrived in.
TEST(CondVar, SignalsWakeByPriorityHoldingTheLock) {
  in_guest([](Cpu *c) {
    static Order order;
    u32 *lock = guest_alloc<u32>(), *key = guest_alloc<u32>();
    static int held[3], res[3];
    const int prios[3] = {45, 35, 40};
    u32 h[3];
    for (int i = 0; i < 3; ++i) {
      h[i] = spawn(c, [=](Cpu *tc) {
        u32 tag = self_handle(tc);
        user_lock(tc, lock, tag);
        res[i] = (int)svc(tc, 0x1C, (u64)(uintptr_t)lock, (u64)(uintptr_t)key, tag, ~0ull);
        // Sampled straight after the wait returns, before the unlock. The waiters bit is masked
        // off because ownership does not depend on whether others are queued.
        held[i] = (__atomic_load_n(lock, __ATOMIC_ACQUIRE) & ~KERN_LOCK_WAITERS) == tag;
        order.add(i);
        user_unlock(tc, lock, tag);
      }, prios[i]);
      ASSERT_TRUE(wait_state(c, h[i], W_CONDVAR));
    }
    // Guest code never writes the key in this test; the condition wait itself sets it to 1.
    EXPECT_EQ(*key, 1u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(svc(c, 0x1D, (u64)(uintptr_t)key, 1), 0u);
      EXPECT_EQ(*key, i < 2 ? 1u : 0u) << "the key says whether waiters remain, after signal " << i;
      // Lets the woken thread record itself before the next signal, so that the recorded order
      // shows which waiter each signal chose.
      ASSERT_TRUE(eventually(c, [&] { return order.n.load() == i + 1; }));
    }
    for (u32 t : h) join(c, t);
    EXPECT_EQ(order.text(), "1 2 0");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(res[i], 0) << i;
      EXPECT_EQ(held[i], 1) << i;
    }
    EXPECT_EQ(*lock, 0u);
  });
}

TEST(CondVar, SignalAllMovesWaitersOntoAHeldMutex) {
  in_guest([](Cpu *c) {
    u32 *lock = guest_alloc<u32>(), *key = guest_alloc<u32>();
    u32 me = self_handle(c);
    static std::atomic<int> done;
    u32 h[2];
    for (int i = 0; i < 2; ++i) {
      h[i] = spawn(c, [=](Cpu *tc) {
        u32 tag = self_handle(tc);
        user_lock(tc, lock, tag);
        EXPECT_EQ(svc(tc, 0x1C, (u64)(uintptr_t)lock, (u64)(uintptr_t)key, tag, ~0ull), 0u);
        // The first thread to get the mutex may still have the other queued behind it, so the
        // waiters bit can be set here.
        EXPECT_EQ(__atomic_load_n(lock, __ATOMIC_ACQUIRE) & ~KERN_LOCK_WAITERS, tag);
        done.fetch_add(1);
        user_unlock(tc, lock, tag);
      });
      ASSERT_TRUE(wait_state(c, h[i], W_CONDVAR));
    }
    // Taken only after both threads block on the key, when the mutex is free again. Holding it
    // across the signal forces both onto the lock's queue instead of letting one run.
    user_lock(c, lock, me);
    EXPECT_EQ(svc(c, 0x1D, (u64)(uintptr_t)key, 0), 0u);
    EXPECT_EQ(*key, 0u) << "nobody waits on the key any more";
    EXPECT_EQ(*lock, me | KERN_LOCK_WAITERS) << "both now wait for the mutex";
    EXPECT_TRUE(wait_state(c, h[0], W_LOCK));
    EXPECT_TRUE(wait_state(c, h[1], W_LOCK));
    // Hands the mutex to one waiter; that thread's own unlock then passes it to the other.
    user_unlock(c, lock, me);
    for (u32 t : h) join(c, t);
    EXPECT_EQ(done.load(), 2);
  });
}

// A signaller that takes the mutex between the waiter's release and its block, as another core
// would; it runs inside the condition wait under the kernel lock, so it touches guest words only.
u32 *g_cv_lock, *g_cv_key;
// The key as the hook saw it at the moment it got the mutex, or -1 if the hook never found the
// mutex free.
std::atomic<int> g_seen_key;

// Takes the mutex only if its word is 0, samples the key while holding it, and frees it again. It
// then removes itself as the hook, so it disturbs a single condition wait.
void sneaky_signaller(void) {
  u32 free_word = 0;
  if (__atomic_compare_exchange_n(g_cv_lock, &free_word, 0x7777, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    g_seen_key.store((int)__atomic_load_n(g_cv_key, __ATOMIC_SEQ_CST));
    __atomic_exchange_n(g_cv_lock, 0, __ATOMIC_SEQ_CST);
  }
  __atomic_store_n(&kern_test_cv_hook, nullptr, __ATOMIC_RELEASE);
}

// Runs one condition wait with the hook installed. old_order picks the order in which the wait
// publishes the key and frees the mutex, want_key is the value the hook should see, and
// want_result is what the wait should return.
void cv_key_case(Cpu *c, int old_order, int want_key, u32 want_result) {
  g_cv_lock = guest_alloc<u32>();
  g_cv_key = guest_alloc<u32>();
  g_seen_key.store(-1);
  kern_test_cv_old_order = old_order;
  // The release store comes after the lock and key pointers are set, so a thread that sees the
  // hook also sees the words it works on.
  __atomic_store_n(&kern_test_cv_hook, sneaky_signaller, __ATOMIC_RELEASE);
  static u32 result;
  u32 h = spawn(c, [](Cpu *tc) {
    u32 tag = self_handle(tc);
    user_lock(tc, g_cv_lock, tag);
    result = (u32)svc(tc, 0x1C, (u64)(uintptr_t)g_cv_lock, (u64)(uintptr_t)g_cv_key, tag, 200000000);
    // Only a result of 0 comes with the mutex; after a timeout there is nothing to unlock.
    if (result == 0) user_unlock(tc, g_cv_lock, tag);
  });
  // An exited thread counts too, as its 200 ms wait may run out before this loop ever sees it
  // blocked.
  EXPECT_TRUE(eventually(c, [h] {
    int s = kern_thread_state(h);
    return s == W_CONDVAR || s == KERN_STATE_EXITED;
  }));
  // A signaller follows the SDK: it signals only when the key says that someone waits.
  if (g_seen_key.load() != 0) svc(c, 0x1D, (u64)(uintptr_t)g_cv_key, 1);
  join(c, h);
  // The flag is global, so it is put back for the waits of later tests.
  kern_test_cv_old_order = 0;
  EXPECT_EQ(g_seen_key.load(), want_key) << "old order " << old_order;
  EXPECT_EQ(result, want_result) << "old order " << old_order;
}

TEST(CondVar, TheKeyIsPublishedBeforeTheMutexIsHandedOn) {
  in_guest([](Cpu *c) {
    // The hook finds the key at 1, so the signal below it is sent and the wait ends with 0. In the
    // second call it finds 0, no signal is sent, and nothing but the deadline ends the wait.
    cv_key_case(c, 0, 1, 0);
    // The other order loses the wake-up: the waiter times out.
    cv_key_case(c, 1, 0, KERN_ERR_TIMEOUT);
  });
}

TEST(CondVar, AWaiterMovedOntoTheMutexKeepsItsDeadline) {
  in_guest([](Cpu *c) {
    u32 *lock = guest_alloc<u32>(), *key = guest_alloc<u32>();
    u32 me = self_handle(c);
    static u32 result;
    u32 h = spawn(c, [=](Cpu *tc) {
      u32 tag = self_handle(tc);
      user_lock(tc, lock, tag);
      // A deadline long enough for this thread to take the lock and signal on a loaded machine;
      // the wait on the mutex that follows must still end there.
      result = (u32)svc(tc, 0x1C, (u64)(uintptr_t)lock, (u64)(uintptr_t)key, tag, 1000000000);
    });
    ASSERT_TRUE(wait_state(c, h, W_CONDVAR));
    // Held until the thread has exited, so the waiter moved onto the mutex can never be handed it
    // and only the deadline can end its wait.
    user_lock(c, lock, me);
    svc(c, 0x1D, (u64)(uintptr_t)key, 1);
    EXPECT_TRUE(wait_state(c, h, KERN_STATE_EXITED)) << "the deadline ends the mutex wait too";
    join(c, h);
    EXPECT_EQ(result, KERN_ERR_TIMEOUT);
    // The timed-out waiter must have left the lock's queue: a stale entry would receive the lock
    // here and the word would not end at 0.
    user_unlock(c, lock, me);
    EXPECT_EQ(*lock, 0u) << "no waiter left behind";
  });
}

TEST(Sync, EmptyAndBadHandleLists) {
  in_guest([](Cpu *c) {
    // Room for 65 handles, so that the refusal of a count of 65 comes from the limit and not from
    // a short array.
    u32 *arr = guest_alloc<u32>(sizeof(u32) * 65);
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 0, 0), KERN_ERR_TIMEOUT) << "count 0, timeout 0";
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 65, 0), KERN_ERR_STATE) << "more than 64";
    EXPECT_EQ(svc(c, 0x18, 0, 0, 1, 0), KERN_ERR_STATE) << "no array";
    // Creates an event: x1 returns its writable end and x2 its readable end. Both must be copied
    // out before the next call reuses the registers.
    svc(c, 0x45);
    u32 w = (u32)c->x[1], r = (u32)c->x[2];
    arr[0] = w;
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, 0), KERN_ERR_HANDLE) << "the writable end";
    EXPECT_EQ(svc(c, 0x11, w), 0u);
    arr[0] = 0x1FFF;
    arr[1] = KERN_CUR_THREAD;
    arr[2] = r;
    // The bad handle at index 0 does not stop the scan. It passes the running thread at index 1
    // and finds the signalled event at index 2, so the call fails yet still reports that index.
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 3, 0), KERN_ERR_HANDLE);
    EXPECT_EQ(c->x[1], 2u) << "the signalled handle after the bad one";
    arr[0] = r;
    arr[1] = 0x1FFF;
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 2, 0), 0u) << "handles after a signalled one are not examined";
    EXPECT_EQ(c->x[1], 0u);
  });
}

TEST(Sync, AnEventWakesItsWaiterAndStaysSignalled) {
  in_guest([](Cpu *c) {
    svc(c, 0x45);
    u32 w = (u32)c->x[1], r = (u32)c->x[2];
    static u32 res, idx;
    u32 h = spawn(c, [r](Cpu *tc) {
      u32 *arr = guest_alloc<u32>(8);
      arr[0] = r;
      res = (u32)svc(tc, 0x18, 0, (u64)(uintptr_t)arr, 1, ~0ull);
      idx = (u32)tc->x[1];
    });
    ASSERT_TRUE(wait_state(c, h, W_SYNC));
    EXPECT_EQ(svc(c, 0x17, r), KERN_ERR_STATE) << "ResetSignal of an unsignalled event";
    EXPECT_EQ(svc(c, 0x11, r), KERN_ERR_HANDLE) << "the readable end cannot be signalled";
    EXPECT_EQ(svc(c, 0x11, w), 0u);
    join(c, h);
    EXPECT_EQ(res, 0u);
    EXPECT_EQ(idx, 0u);
    // Succeeds only if the event is still signalled, which shows that waking the waiter did not
    // use the signal up.
    EXPECT_EQ(svc(c, 0x17, r), 0u);
    EXPECT_EQ(svc(c, 0x17, r), KERN_ERR_STATE) << "reset once";
    EXPECT_EQ(svc(c, 0x11, w), 0u);
    EXPECT_EQ(svc(c, 0x12, r), 0u) << "ClearEvent takes either end";
    u32 *arr = guest_alloc<u32>();
    arr[0] = r;
    // A timeout of 0 only polls, so this shows that the clear above took effect.
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, 0), KERN_ERR_TIMEOUT);
    EXPECT_EQ(svc(c, 0x17, self_handle(c)), KERN_ERR_STATE) << "ResetSignal on a thread";
    EXPECT_EQ(svc(c, 0x16, r), 0u);
    EXPECT_EQ(svc(c, 0x16, w), 0u);
    EXPECT_EQ(svc(c, 0x11, w), KERN_ERR_HANDLE);
  });
}

TEST(Sync, AThreadHandleIsSignalledWhenTheThreadEnds) {
  in_guest([](Cpu *c) {
    // The short sleep gives the wait below time to block first, but the result is the same if the
    // thread has already ended.
    u32 h = spawn(c, [](Cpu *tc) { svc(tc, 0x0B, 2000000); });
    u32 *arr = guest_alloc<u32>();
    arr[0] = h;
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, ~0ull), 0u);
    EXPECT_EQ(svc(c, 0x16, h), 0u);
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, 0), KERN_ERR_HANDLE) << "a closed handle";
  });
}

TEST(Sync, CancelEndsTheCurrentOrTheNextWait) {
  in_guest([](Cpu *c) {
    // Holds the second thread back until the cancel has been made, so that its wait starts with
    // the cancel already pending.
    static std::atomic<int> go;
    static u32 res[2];
    for (int i = 0; i < 2; ++i) {
      u32 h = spawn(c, [i](Cpu *tc) {
        if (i == 1) {
          while (!go.load()) svc(tc, 0x0B, 1000000);
        }
        u32 *arr = guest_alloc<u32>();
        // With no handles and no deadline, a cancel is the only thing that can end this wait.
        res[i] = (u32)svc(tc, 0x18, 0, (u64)(uintptr_t)arr, 0, ~0ull);  // nothing to wait for
      });
      if (i == 0) ASSERT_TRUE(wait_state(c, h, W_SYNC));
      // In round 0 this interrupts a blocked wait. In round 1 the thread is only sleeping in its
      // loop, and the cancel must last through those sleeps until the wait begins.
      EXPECT_EQ(svc(c, 0x19, h), 0u);
      go.store(1);
      join(c, h);
      EXPECT_EQ(res[i], KERN_ERR_CANCELLED) << (i ? "cancel before the wait" : "cancel while waiting");
    }
    EXPECT_EQ(svc(c, 0x19, 0x1FFF), KERN_ERR_HANDLE);
  });
}

TEST(Sync, TimeoutsNeverEndEarly) {
  in_guest([](Cpu *c) {
    svc(c, 0x45);
    u32 *arr = guest_alloc<u32>();
    arr[0] = (u32)c->x[2];
    for (u64 ns : {1000000ull, 10000000ull}) {
      // Read before the call, so the measured time covers the whole wait. Only the lower bound is
      // checked, as a busy machine may wake the thread late.
      u64 t0 = kern_now_ns();
      EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, ns), KERN_ERR_TIMEOUT);
      EXPECT_GE(kern_now_ns() - t0, ns);
    }
  });
}

// Events made through the kernel's host-side functions share the handle table with those made by
// guest calls, so the guest's wait accepts them.
TEST(Sync, ServiceEventsAreEvents) {
  in_guest([](Cpu *c) {
    u32 ws = kern_event_new();
    u32 rs = kern_event_readable(ws);
    u32 *arr = guest_alloc<u32>();
    arr[0] = rs;
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, 0), KERN_ERR_TIMEOUT);
    kern_event_signal(ws);
    EXPECT_EQ(svc(c, 0x18, 0, (u64)(uintptr_t)arr, 1, 0), 0u);
    kern_handle_close(rs);
    kern_handle_close(ws);
    EXPECT_EQ(kern_handle_get(ws, KERN_EVENT_W), nullptr);
  });
}

TEST(SyncFatal, SignallingANonEventIsFatal) {
  // Runs in a child because the fatal error ends the process. The handle passed is valid but
  // belongs to a thread, so the check must look at the object's type.
  ChildResult r = guest_run([](Cpu *c) { kern_event_signal(self_handle(c)); });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("kern_event_signal: 0x1001 is not a writable event handle"), std::string::npos)
      << r.output;
}

}  // namespace
