// Address arbitration, with the hashed address queues and with every wait under the kernel lock.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/kernel/kernel_world.h"

namespace {

// The parameter is the value of KZV_ADDR_QUEUES. Each test runs once with "1" and once with "0"
// and expects the same results from both.
class Arbiter : public ::testing::TestWithParam<const char *> {
 protected:
  void run(const GuestBody &body) { in_guest(body, {std::string("KZV_ADDR_QUEUES=") + GetParam()}); }
};

u64 A(const void *p) { return (u64)(uintptr_t)p; }

// A waiter on word with the given type and value; its result lands in *res.
u32 arb_waiter(Cpu *c, u32 *word, u32 type, u32 value, u32 *res) {
  // The timeout of ~0 means no limit, so the thread stays parked until a signal releases it. It
  // writes through res later, so res must outlive the thread.
  u32 h = spawn(c, [=](Cpu *tc) { *res = (u32)svc(tc, 0x34, A(word), type, value, ~0ull); });
  // Returning only once the thread sleeps on the address keeps a following signal from arriving
  // too early. A type 1 wait has also decremented the word by then.
  EXPECT_TRUE(wait_state(c, h, W_ADDRESS));
  return h;
}

// Types 0 and 1 wait while the word is less than the value, type 1 decrementing it first; types 2
// and 3 wait while it is equal, type 3 on 64 bits. A timeout of 0 tells the outcomes apart without
// a second thread: a timeout error means the call would have waited, a state error that the word
// refused.
TEST_P(Arbiter, WaitTypesCheckTheWordFirst) {
  run([](Cpu *c) {
    u32 *word = guest_alloc<u32>();
    u64 *w64 = guest_alloc<u64>();
    *word = 0;
    // 0 is not less than 0, so this must return at once; with no time limit, a wrong wait would
    // hang here.
    EXPECT_EQ(svc(c, 0x34, A(word), 0, 0, ~0ull), KERN_ERR_STATE) << "type 0, not less";
    EXPECT_EQ(svc(c, 0x34, A(word), 0, 1, 0), KERN_ERR_TIMEOUT) << "type 0, timeout 0";
    *word = 3;
    EXPECT_EQ(svc(c, 0x34, A(word), 1, 3, 0), KERN_ERR_STATE);
    EXPECT_EQ(*word, 3u) << "type 1 decrements only when it waits";
    *word = 2;
    // 2 is less than 3, so the word drops to 1 although the timeout of 0 ends the wait at once.
    EXPECT_EQ(svc(c, 0x34, A(word), 1, 3, 0), KERN_ERR_TIMEOUT);
    EXPECT_EQ(*word, 1u);
    *word = 5;
    EXPECT_EQ(svc(c, 0x34, A(word), 2, 6, ~0ull), KERN_ERR_STATE);
    *w64 = 0x100000005ull;
    // The low half is 5 and would match in a 32-bit compare.
    EXPECT_EQ(svc(c, 0x34, A(w64), 3, 5, 0), KERN_ERR_STATE) << "all 64 bits compared";
    EXPECT_EQ(svc(c, 0x34, A(w64), 3, 0x100000005ull, 0), KERN_ERR_TIMEOUT);
    // Four bytes on is aligned for a u32 but not for a u64.
    EXPECT_EQ(svc(c, 0x34, A(w64) + 4, 3, 0, 0), KERN_ERR_ADDRESS) << "type 3 needs 8-byte alignment";
    EXPECT_EQ(svc(c, 0x34, A(word) + 2, 2, 0, 0), KERN_ERR_ADDRESS);
    EXPECT_EQ(svc(c, 0x34, A(word), 4, 0, 0), KERN_ERR_ENUM);
    // Signals stop at type 2, so 3 is valid for a wait but not here.
    EXPECT_EQ(svc(c, 0x35, A(word), 3, 0, 0), KERN_ERR_ENUM);
    *word = 5;
    u64 t0 = kern_now_ns();
    EXPECT_EQ(svc(c, 0x34, A(word), 2, 5, 5000000), KERN_ERR_TIMEOUT);
    // The timeout is in nanoseconds, here 5 ms. Only the lower bound is checked, since a thread
    // may wake late on a busy machine.
    EXPECT_GE(kern_now_ns() - t0, 5000000u);
  });
}

TEST_P(Arbiter, SignalWakesAndIncrements) {
  run([](Cpu *c) {
    u32 *word = guest_alloc<u32>();
    static u32 res;
    u32 h = arb_waiter(c, word, 0, 1, &res);
    // Signal type 0 wakes without touching the word, which is still 0 for the next waiter.
    EXPECT_EQ(svc(c, 0x35, A(word), 0, 0, 1), 0u);
    join(c, h);
    EXPECT_EQ(res, 0u);
    h = arb_waiter(c, word, 1, 1, &res);
    EXPECT_EQ(*word, 0xFFFFFFFFu) << "decremented to -1 before it slept";
    EXPECT_EQ(svc(c, 0x35, A(word), 1, 0, 1), KERN_ERR_STATE) << "increment if equal, not equal";
    EXPECT_EQ(kern_thread_state(h), W_ADDRESS) << "a failed compare wakes nobody";
    // The value now matches, so the word is incremented and wraps from 0xFFFFFFFF to 0 as the
    // waiter wakes.
    EXPECT_EQ(svc(c, 0x35, A(word), 1, 0xFFFFFFFFu, 1), 0u);
    EXPECT_EQ(*word, 0u);
    join(c, h);
    EXPECT_EQ(res, 0u);
  });
}

struct ModifyCase {
  int waiters;
  int count;
  u32 want;   // the word after the signal of value 5
  int woken;  // waiters woken
};

// Starting from 5, the word goes up to 6 with no waiters, down to 4 when the signal wakes them
// all, and stays 5 when some remain. A count of 0 or less means all: three waiters with count 1
// leave 5, with count 0 they leave 4.
TEST_P(Arbiter, SignalType2ModifiesByTheNumberOfWaiters) {
  static const ModifyCase cases[] = {
      {0, 1, 6, 0}, {0, 0, 6, 0}, {1, 1, 4, 1}, {1, -1, 4, 1}, {3, 1, 5, 1}, {3, 3, 4, 3}, {3, 0, 4, 3},
  };
  run([](Cpu *c) {
    for (const ModifyCase &k : cases) {
      u32 *word = guest_alloc<u32>();
      *word = 5;
      static u32 res[3];
      u32 h[3];
      // Each waiter is asleep before the next one starts, so the queue order is known and the
      // first ones must wake first.
      for (int i = 0; i < k.waiters; ++i) h[i] = arb_waiter(c, word, 2, 5, &res[i]);
      // Going through u32 turns -1 into 0xFFFFFFFF with a clear upper half, as a 32-bit argument
      // sits in a register.
      EXPECT_EQ(svc(c, 0x35, A(word), 2, 5, (u64)(u32)k.count), 0u);
      EXPECT_EQ(*word, k.want) << k.waiters << " waiters, count " << k.count;
      for (int i = 0; i < k.waiters; ++i) {
        if (i < k.woken) {
          join(c, h[i]);
          EXPECT_EQ(res[i], 0u);
        } else {
          EXPECT_EQ(kern_thread_state(h[i]), W_ADDRESS) << "waiter " << i << " woke out of turn";
        }
      }
      if (k.woken < k.waiters) {
        // Releases the waiters left over, which have no time limit; the joins below would
        // otherwise never return.
        EXPECT_EQ(svc(c, 0x35, A(word), 0, 0, 0), 0u);
        for (int i = k.woken; i < k.waiters; ++i) join(c, h[i]);
      }
    }
    u32 *word = guest_alloc<u32>();
    *word = 5;
    // With no waiters a match would give 6, so the unchanged 5 shows that the compare comes first.
    EXPECT_EQ(svc(c, 0x35, A(word), 2, 7, 1), KERN_ERR_STATE);
    EXPECT_EQ(*word, 5u);
  });
}

// Words and values with the top bit set are large unsigned numbers, never negative ones. x2 is
// the value register as the call gets it: the 32-bit types read only its low half.
struct WaitCase {
  u32 type;
  u64 word;   // the word before the call (the low 32 bits for types 0 to 2)
  u64 x2;
  u32 want;   // with timeout 0: 0xEA01 when the call would wait, 0xFA01 when the word says no
  u64 after;  // the word after the call
};

// 0x7FFFFFFF against 0x80000000 tells the readings apart: unsigned it is less and waits, signed it
// would be greater and be refused.
TEST_P(Arbiter, WaitsCompareUnsigned) {
  static const WaitCase cases[] = {
      {0, 0xFFFFFFFF, 0, KERN_ERR_STATE, 0xFFFFFFFF},
      {0, 0x80000000, 1, KERN_ERR_STATE, 0x80000000},
      {0, 0x7FFFFFFF, 0x80000000, KERN_ERR_TIMEOUT, 0x7FFFFFFF},
      {0, 0, 0xFFFFFFFF, KERN_ERR_TIMEOUT, 0},
      {0, 0xFFFFFFFE, 0xFFFFFFFF, KERN_ERR_TIMEOUT, 0xFFFFFFFE},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, KERN_ERR_STATE, 0xFFFFFFFF},
      {0, 0xFFFFFFFF, ~0ull, KERN_ERR_STATE, 0xFFFFFFFF},
      {0, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, KERN_ERR_TIMEOUT, 0x7FFFFFFF},
      {1, 0x80000000, 1, KERN_ERR_STATE, 0x80000000},
      {1, 0xFFFFFFFF, 0, KERN_ERR_STATE, 0xFFFFFFFF},
      {1, 0xFFFFFFFF, ~0ull, KERN_ERR_STATE, 0xFFFFFFFF},
      {1, 0x7FFFFFFF, 0x80000000, KERN_ERR_TIMEOUT, 0x7FFFFFFE},
      {1, 0, 0x80000000, KERN_ERR_TIMEOUT, 0xFFFFFFFF},
      {1, 0xFFFFFFFE, 0xFFFFFFFF, KERN_ERR_TIMEOUT, 0xFFFFFFFD},
      {1, 0x80000000, 0x80000001, KERN_ERR_TIMEOUT, 0x7FFFFFFF},
      {2, 0xFFFFFFFF, 0xFFFFFFFF, KERN_ERR_TIMEOUT, 0xFFFFFFFF},
      {2, 0x80000000, 0xFFFFFFFF80000000ull, KERN_ERR_TIMEOUT, 0x80000000},
      {2, 0xFFFFFFFF, 0x7FFFFFFF, KERN_ERR_STATE, 0xFFFFFFFF},
      {3, 0xFFFFFFFF00000000ull, 0xFFFFFFFF00000000ull, KERN_ERR_TIMEOUT, 0xFFFFFFFF00000000ull},
      {3, 0x8000000000000000ull, 0, KERN_ERR_STATE, 0x8000000000000000ull},
      {3, 0xFFFFFFFF, ~0ull, KERN_ERR_STATE, 0xFFFFFFFF},
  };
  run([](Cpu *c) {
    u64 *cell = guest_alloc<u64>();
    // On a little-endian machine the low 32 bits lie at the cell's own address, so one address
    // serves both widths.
    u32 *low = reinterpret_cast<u32 *>(cell);
    for (const WaitCase &k : cases) {
      *cell = k.word;
      EXPECT_EQ(svc(c, 0x34, A(cell), k.type, k.x2, 0), k.want)
          << std::hex << "type " << k.type << " word " << k.word << " x2 " << k.x2;
      EXPECT_EQ(k.type == 3 ? *cell : *low, k.after)
          << std::hex << "type " << k.type << " word " << k.word << " x2 " << k.x2;
    }
  });
}

// The signals with high-bit words and counts; with waiter set, one thread is parked on the word
// first (a type 2 wait for the word's own value).
struct SignalCase {
  u32 type;
  u32 word;
  u64 x2;
  u64 x3;  // the count register: only its low half counts, as a signed number
  bool waiter;
  u32 want;
  u32 after;
  bool woken;
};

// Covers the wrap at the top bit and the register halves. A count of 0x100000000 has a low half of
// 0 and so wakes all; with its one waiter gone, a type 2 signal takes 0x80000000 down to
// 0x7FFFFFFF.
TEST_P(Arbiter, SignalsWithHighBitWords) {
  static const SignalCase cases[] = {
      {0, 0xFFFFFFFF, 0, 1, true, 0, 0xFFFFFFFF, true},
      {0, 0x80000000, 0, 0x80000000, true, 0, 0x80000000, true},  // count -2^31: all
      {1, 0xFFFFFFFF, 0xFFFFFFFF, 1, false, 0, 0, false},
      {1, 0x7FFFFFFF, 0x7FFFFFFF, 1, true, 0, 0x80000000, true},
      {1, 0x80000000, 0xFFFFFFFF80000000ull, 1, true, 0, 0x80000001, true},
      {1, 0x80000000, 0x7FFFFFFF, 1, true, KERN_ERR_STATE, 0x80000000, false},
      {2, 0xFFFFFFFF, 0xFFFFFFFF, 1, false, 0, 0, false},
      {2, 0x80000000, 0x80000000, 1, true, 0, 0x7FFFFFFF, true},
      {2, 0x80000000, 0x80000000, 0xFFFFFFFF, true, 0, 0x7FFFFFFF, true},  // count -1: all
      {2, 0x80000000, 0x80000000, 0x100000000ull, true, 0, 0x7FFFFFFF, true},  // count 0: all
      {2, 0x80000000, 0xFFFFFFFF, 1, true, KERN_ERR_STATE, 0x80000000, false},
  };
  run([](Cpu *c) {
    for (const SignalCase &k : cases) {
      u32 *word = guest_alloc<u32>();
      *word = k.word;
      static u32 res;
      // Starts at 1 so that the check for 0 proves the waiter stored its result.
      res = 1;
      // The waiter asks for the word's current value, so it always sleeps; 0 stands for no thread.
      u32 h = k.waiter ? arb_waiter(c, word, 2, k.word, &res) : 0;
      EXPECT_EQ(svc(c, 0x35, A(word), k.type, k.x2, k.x3), k.want)
          << std::hex << "type " << k.type << " word " << k.word << " x2 " << k.x2;
      EXPECT_EQ(*word, k.after) << std::hex << "type " << k.type << " word " << k.word << " x2 " << k.x2;
      if (!h) continue;
      if (k.woken) {
        join(c, h);
        EXPECT_EQ(res, 0u) << std::hex << "type " << k.type << " word " << k.word;
        continue;
      }
      EXPECT_EQ(kern_thread_state(h), W_ADDRESS) << "a failed compare wakes nobody";
      // The refused signal left the waiter parked, so a type 0 signal with count 0 frees it before
      // the join.
      EXPECT_EQ(svc(c, 0x35, A(word), 0, 0, 0), 0u);
      join(c, h);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Queues, Arbiter, ::testing::Values("1", "0"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           // Names the variants in the test list. By position "1" would be number
                           // 0, which is easy to misread.
                           return std::string(i.param[0] == '1' ? "AddressQueues" : "KernelLock");
                         });

}  // namespace
