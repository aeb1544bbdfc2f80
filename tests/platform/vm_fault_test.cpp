// Fault hooks: which hooks see which faults, in which order, and real faults resolved by them.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tests/platform/vm_test_util.h"
#include "tests/support/child.h"

namespace {

// What the hooks did, and what they answer.
std::string g_calls;
int g_answer[3];
u64 g_addr, g_pc;

int lazy(u64 addr) {
  g_calls += 'L';
  g_addr = addr;
  return g_answer[0];
}
int watch(u64 addr, u64 pc) {
  g_calls += 'W';
  g_pc = pc;
  return g_answer[1];
}
int fault(u64 addr) {
  g_calls += 'F';
  return g_answer[2];
}

class VmFault : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_answer[0] = g_answer[1] = g_answer[2] = 0;
    plat_mem_lazy_hook(lazy);
    plat_mem_watch_hook(watch);
    plat_mem_fault_hook(fault);
  }
  void TearDown() override {
    plat_mem_lazy_hook(nullptr);
    plat_mem_watch_hook(nullptr);
    plat_mem_fault_hook(nullptr);
  }
};

}  // namespace

TEST_F(VmFault, OrderOfTheHooks) {
  struct Case {
    int kind, lazy, watch, fault;
    const char *calls;
    int handled;
  } cases[] = {
      {0, 0, 1, 1, "L", 0},  // a read reaches only the lazy hook
      {0, 1, 0, 0, "L", 1},
      {1, 0, 0, 0, "LWF", 0},
      {1, 1, 0, 0, "L", 1},
      {1, 0, 1, 0, "LW", 1},
      {1, 0, 0, 1, "LWF", 1},
      {8, 1, 1, 1, "", 0},  // an instruction fetch reaches none
  };
  for (const Case &c : cases) {
    g_calls.clear();
    g_answer[0] = c.lazy;
    g_answer[1] = c.watch;
    g_answer[2] = c.fault;
    EXPECT_EQ(plat_fault_offer(c.kind, 0x1000, 0x2000), c.handled) << c.kind << c.calls;
    EXPECT_EQ(g_calls, c.calls) << c.kind;
  }
  EXPECT_EQ(g_pc, 0x2000u);
  EXPECT_EQ(plat_fault_write, 0);  // the last one was a fetch
  EXPECT_EQ(plat_fault_pc, 0x2000u);
}

TEST_F(VmFault, UnsetHooksAreSkipped) {
  plat_mem_lazy_hook(nullptr);
  plat_mem_watch_hook(nullptr);
  g_answer[2] = 1;
  EXPECT_EQ(plat_fault_offer(1, 0x1000, 0), 1);
  EXPECT_EQ(g_calls, "F");
  plat_mem_fault_hook(nullptr);
  EXPECT_EQ(plat_fault_offer(1, 0x1000, 0), 0);
}

namespace {

u64 g_res;  // the test reservation the hooks below look after

int commit_on_touch(u64 addr) {
  g_calls += 'L';
  if (addr - g_res >= 16 * kPage) return 0;
  if (plat_mem_state(addr, addr + 1, nullptr) != PLAT_MEM_RESERVED) return 0;
  return plat_mem_commit(addr & ~(kPage - 1), kPage);
}

int open_on_write(u64 addr) {
  g_calls += 'F';
  if (addr - g_res >= 16 * kPage) return 0;
  return plat_mem_protect(addr & ~(kPage - 1), kPage, PLAT_PROT_RW);
}

}  // namespace

TEST_F(VmFault, RealFaultsResumeWhenAHookResolvesThem) {
  g_res = vm_reserve(16 * kPage, 0);
  ASSERT_NE(g_res, 0u);
  plat_mem_lazy_hook(commit_on_touch);
  plat_mem_fault_hook(open_on_write);
  volatile u8 *p = (volatile u8 *)g_res;
  EXPECT_EQ(p[3 * kPage], 0);  // lazily committed by a read
  p[5 * kPage] = 9;            // and by a write
  EXPECT_EQ(p[5 * kPage], 9);
  EXPECT_EQ(g_calls, "LL");
  ASSERT_EQ(plat_mem_protect(g_res + 5 * kPage, kPage, PLAT_PROT_READ), 1);
  p[5 * kPage] = 10;  // a write into a read-only page: lazy declines, the fault hook opens it
  EXPECT_EQ(p[5 * kPage], 10);
  EXPECT_EQ(g_calls, "LLLWF");
  EXPECT_EQ(plat_mem_state(g_res + 5 * kPage, ~0ull, nullptr), PLAT_PROT_RW);
}

namespace {

void say(char c) { (void)!write(2, &c, 1); }
int say_lazy(u64) { say('L'); return 0; }
int say_watch(u64, u64) { say('W'); return 0; }
int say_fault(u64) { say('F'); return 0; }

void crash_with_all_hooks(void (*touch)(u64)) {
  plat_mem_lazy_hook(say_lazy);
  plat_mem_watch_hook(say_watch);
  plat_mem_fault_hook(say_fault);
  u64 a = vm_committed(kPage, 0);
  if (!plat_mem_protect(a, kPage, PLAT_PROT_NONE)) say(0);  // the read below must fault
  say('<');
  touch(a);
  say('>');
}

}  // namespace

TEST_F(VmFault, UnclaimedFaultsEndTheProcess) {
  struct Case {
    const char *what;
    void (*touch)(u64);
    const char *calls;
  } cases[] = {
      {"read", [](u64 a) { (void)*(volatile u8 *)a; }, "<L"},
      {"write", [](u64 a) { *(volatile u8 *)a = 1; }, "<LWF"},
      {"fetch", [](u64 a) { asm volatile("jmp *%0" : : "r"(a)); }, "<"},
  };
  for (const Case &c : cases) {
    ChildResult r = run_in_child([&] { crash_with_all_hooks(c.touch); });
    EXPECT_EQ(r.signal, SIGSEGV) << c.what;
    size_t at = r.output.find('<');
    ASSERT_NE(at, std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(r.output.substr(at), c.calls) << c.what;
  }
}
