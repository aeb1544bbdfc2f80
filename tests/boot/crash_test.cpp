/*
 * Makes child processes fault on purpose and checks the report that crash_handler prints, along
 * with exit code 71. Each of these children installs the handler with plat_crash_hook and sets up
 * the state that the report should show before it faults. The last test causes no fault and calls
 * the lookup from host addresses to guest functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/boot/rt_crash_report.h"
#include "core/kernel/kern_cpu.h"
#include "tests/support/child.h"

namespace {

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

// The volatile store keeps the compiler from dropping the write, and noinline keeps it from seeing
// the constant null at the call and treating the code as undefined.
__attribute__((noinline)) void write_null(volatile int *p) { *p = 7; }

TEST(Crash, WriteToNullReportsTheAccessAndExits71) {
  ChildResult r = run_in_child([] {
    plat_crash_hook(crash_handler);
    write_null(nullptr);
  });
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_TRUE(has(r.output, "FATAL: access violation (0xc0000005) at host 0x")) << r.output;
  EXPECT_TRUE(has(r.output, "(kzv+0x")) << r.output;
  EXPECT_TRUE(has(r.output, ", writing address 0\n")) << r.output;
  // No Cpu was set on this thread, so this line stands where the guest registers would be.
  EXPECT_TRUE(has(r.output, "  not on a guest thread\n")) << r.output;
}

TEST(Crash, CallThroughNullPointerReportsTheReturnAddress) {
#if defined(KZV_ASAN)
  GTEST_SKIP() << "the undefined-behaviour checks read before a call's target, so the fault is theirs";
#endif
  ChildResult r = run_in_child([] {
    plat_crash_hook(crash_handler);
    // Reading the pointer through volatile hides the null from the compiler, so a real call is
    // made.
    void (*volatile fn)(void) = nullptr;
    fn();
  });
  EXPECT_EQ(r.exit_code, 71) << r.output;
  // An address in no module is reported under the program's name.
  EXPECT_TRUE(has(r.output, "at host (nil) (kzv+0), executing address 0\n")) << r.output;
  // The call has already pushed its return address, so the word at rsp leads back to the caller.
  EXPECT_TRUE(has(r.output, "  word at rsp 0x")) << r.output;
}

TEST(Crash, WhatTheProcessWasDoingIsReported) {
  ChildResult r = run_in_child([] {
    plat_crash_hook(crash_handler);
    crash_context_set("loading the game code library /g/kzvgame.so");
    write_null(nullptr);
  });
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_TRUE(has(r.output, ", writing address 0\n  while loading the game code library /g/kzvgame.so\n")) << r.output;
}

TEST(Crash, GuestThreadShowsItsRegisters) {
  ChildResult r = run_in_child([] {
    plat_crash_hook(crash_handler);
    static Cpu cpu;
    // Each register gets 0x1000 plus its own number, so a swapped column would show: x30 must read
    // 0x101e, which is also the value printed as lr.
    for (int i = 0; i < 31; ++i) cpu.x[i] = 0x1000 + (u64)i;
    cpu.x[29] = 0;  // no frame chain
    cpu.sp = 0x7fff0000;
    cpu.pc = 0x80001234;
    kern_cpu_set(&cpu);
    write_null(nullptr);
  });
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_TRUE(has(r.output, "  x0  0000000000001000  x1  0000000000001001  x2  0000000000001002  x3  0000000000001003\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, "  x28 000000000000101c  x29 0000000000000000  x30 000000000000101e  sp  000000007fff0000\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, "  pc  0000000080001234  lr 0x101e\n")) << r.output;
  EXPECT_FALSE(has(r.output, "not on a guest thread"));
}

TEST(Crash, ACrashInsideTheReportEndsAtOnce) {
#if defined(KZV_TSAN)
  GTEST_SKIP() << "the thread sanitizer does not deliver a fault raised inside a signal handler";
#endif
  ChildResult r = run_in_child([] {
    plat_crash_hook(crash_handler);
    // The report faults when it reads this thread's guest registers.
    kern_cpu_set(reinterpret_cast<Cpu *>(uintptr_t{64}));
    write_null(nullptr);
  });
  EXPECT_EQ(r.exit_code, 71) << r.output;
  size_t first_line = r.output.find("FATAL: ");
  ASSERT_NE(first_line, std::string::npos) << r.output;
  // A second heading would mean that the handler had started a new report for its own fault.
  EXPECT_EQ(r.output.find("FATAL: ", first_line + 1), std::string::npos) << r.output;
  EXPECT_FALSE(has(r.output, "  x0 ")) << r.output;
  EXPECT_FALSE(has(r.output, "not on a guest thread")) << r.output;
}

TEST(Crash, LiftedFunctionMapsOnlyInsideTheGameCode) {
  static FnRev pairs[] = {{0x5000, 0x8000100}, {0x3000, 0x8000000}, {0x4000, 0x8000080}};
  // The pairs are given out of order on purpose of the lookup: an address belongs to the nearest
  // start at or below it, so 0x4010 falls to 0x4000 and gives 0x8000080. The range includes 0x3000
  // and ends before 0x6000.
  fn_rev_set(pairs, 3, 0x3000, 0x6000);
  EXPECT_EQ(lifted_function(0x2fff), 0u);
  EXPECT_EQ(lifted_function(0x3000), 0x8000000u);
  EXPECT_EQ(lifted_function(0x4010), 0x8000080u);
  EXPECT_EQ(lifted_function(0x5fff), 0x8000100u);
  EXPECT_EQ(lifted_function(0x6000), 0u) << "past the game code nothing is a lifted function";
}

}  // namespace
