// Supervisor calls: information, memory views, core masks, transfer memory, process exit, debug
// output, the traps and their reports, and the system counter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "tests/kernel/kernel_world.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

u64 A(const void *p) { return (u64)(uintptr_t)p; }

// The query id goes in x1 and the answer comes back in x1, while x0 carries only the result code.
// An answer therefore has to be copied out before the next call overwrites it, as page and a are
// below. Ids with a fixed answer are compared through the table.
TEST(Svc, GetInfo) {
  in_guest([](Cpu *c) {
    struct Row {
      u32 id;
      u64 want;
    };
    for (Row r : {Row{0, 63}, Row{1, 0x0FFFFFFFF0000000ull}, Row{8, 0}, Row{10, 0}, Row{18, 0x0500D7A1B2C84000ull},
                  Row{23, 1}, Row{5, 0x300000000ull}, Row{33, 4096}}) {
      EXPECT_EQ(svc(c, 0x29, 0, r.id), 0u) << r.id;
      EXPECT_EQ(c->x[1], r.want) << "id " << r.id;
    }
    // This answer is an address picked at run time, so only its page alignment and lower bound can
    // be checked, then that a second query gives the same one.
    svc(c, 0x29, 0, 20);
    u64 page = c->x[1];
    EXPECT_EQ(page % 4096, 0u);
    EXPECT_GE(page, mem_layout()->kernel.base);
    svc(c, 0x29, 0, 20);
    EXPECT_EQ(c->x[1], page) << "made once";
    svc(c, 0x29, 0, 11);
    u64 a = c->x[1];
    svc(c, 0x29, 0, 11);
    EXPECT_NE(a, c->x[1]) << "fresh random bytes";
  });
}

TEST(Svc, QueryMemorySeesTheMainStack) {
  in_guest([](Cpu *c) {
    u64 base, size;
    kern_main_stack(&base, &size);
    RtMemoryInfo *mi = guest_alloc<RtMemoryInfo>();
    // The address asked about lies 0x800 bytes into the region, so the record has to give the
    // start of the region and not echo the query.
    EXPECT_EQ(svc(c, 0x06, A(mi), 0, base + 0x800), 0u);
    EXPECT_EQ(mi->base, base);
    EXPECT_EQ(mi->size, 0x100000u);
    EXPECT_EQ(mi->state, 11u);
    EXPECT_EQ(mi->perm, 3u);
    const RtGuestLayout *L = mem_layout();
    EXPECT_EQ(svc(c, 0x06, A(mi), 0, L->stack.base), 0u);
    EXPECT_EQ(mi->state, (u32)ST_FREE);
    EXPECT_EQ(mi->base + mi->size, base) << "a free region stops at the main stack";
    EXPECT_EQ(svc(c, 0x06, 0, 0, base), 0u) << "no record to write";
  });
}

TEST(Svc, MapMemoryRefusesTheMainStack) {
  in_guest([](Cpu *c) {
    u64 base, size;
    kern_main_stack(&base, &size);
    // The destination range is 0x2000 bytes long. From base - 0x1000 it runs to base + 0x1000 and
    // covers the first page of the stack; from base - 0x2000 it ends exactly at base and touches
    // nothing of it, so the second call gets past the stack check.
    EXPECT_EQ(svc(c, 0x04, base - 0x1000, mem_layout()->heap.base, 0x2000), KERN_ERR_STACK);
    EXPECT_EQ(svc(c, 0x04, base - 0x2000, mem_layout()->heap.base, 0x2000), 0xDC01u)
        << "next to it the memory call decides (no heap yet)";
  });
}

// One call and the state read back after it. Negative cores are selectors rather than core
// numbers, and a refused row must repeat the ideal core and mask of the row before it.
struct MaskCase {
  int core;
  u64 mask;
  u32 result;
  u32 ideal_after;
  u64 mask_after;
};

// The rows run in order on one thread, so each depends on those above. Mask 0x18 allows cores 3
// and 4: core 4 fits, core 5 is refused. Mask 0x41 has bit 6 set and fails the range check
// although core 0 is in it. With -3 the current ideal core 4 is kept, so 0x2 is refused and 0x30
// accepted. With -2 the process's ideal core is taken and the mask of 0 is ignored.
TEST(Svc, SetThreadCoreMask) {
  static const MaskCase cases[] = {
      {4, 0x18, 0, 4, 0x18},           {5, 0x18, KERN_ERR_CORE, 4, 0x18},  {3, 0x10, KERN_ERR_CORE, 4, 0x18},
      {0, 0x41, KERN_ERR_CORE_RANGE, 4, 0x18}, {6, 0x40, KERN_ERR_CORE_RANGE, 4, 0x18},
      {-4, 0x1, KERN_ERR_CORE_RANGE, 4, 0x18}, {-1, 0, KERN_ERR_CORE, 4, 0x18},
      {-3, 0x2, KERN_ERR_CORE, 4, 0x18}, {-3, 0x30, 0, 4, 0x30},        {-1, 0x3F, 0, 4, 0x3F},
      {-2, 0, 0, 0, 0x1},
  };
  in_guest([](Cpu *c) {
    u32 t = create_guest(c, [](Cpu *) {}, 44, 5);
    for (const MaskCase &k : cases) {
      EXPECT_EQ(svc(c, 0x0F, t, (u32)k.core, k.mask), k.result) << "core " << k.core << " mask " << k.mask;
      // Reads the state back: the handle goes in x2, the ideal core returns in x1 and the mask in
      // x2.
      EXPECT_EQ(svc(c, 0x0E, 0, 0, t), 0u);
      EXPECT_EQ(c->x[1], k.ideal_after) << "core " << k.core << " mask " << k.mask;
      EXPECT_EQ(c->x[2], k.mask_after) << "core " << k.core << " mask " << k.mask;
    }
    EXPECT_EQ(svc(c, 0x0F, 0x1FFF, 9, 0), KERN_ERR_HANDLE) << "a bad handle wins over bad arguments";
    // The thread was never started, so its handle is closed directly; join would wait for an end
    // that cannot come.
    EXPECT_EQ(svc(c, 0x16, t), 0u);
  });
}

TEST(Svc, MovingTheCallersMaskMovesItsCore) {
  in_guest([](Cpu *c) {
    EXPECT_EQ(svc(c, 0x10), 0u);
    // Mask 0x4 allows core 2 alone, so the caller cannot stay on core 0 and must already be on
    // core 2 when it next asks.
    EXPECT_EQ(svc(c, 0x0F, KERN_CUR_THREAD, 2, 0x4), 0u);
    EXPECT_EQ(svc(c, 0x10), 2u);
  });
}

TEST(Svc, TransferMemory) {
  in_guest([](Cpu *c) {
    // 0x7FFFFFF000 + 0x1000 is exactly 2^39, the highest end accepted. The same start with 0x2000
    // bytes is refused below, as are an unaligned address, a size of 0 and a size that is not
    // whole pages.
    EXPECT_EQ(svc(c, 0x15, 0, 0x7FFFFFF000ull, 0x1000, 1), 0u);
    u32 h = (u32)c->x[1];
    auto *tm = static_cast<KernTransferMemory *>(kern_handle_get(h, KERN_TMEM));
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->addr, 0x7FFFFFF000ull);
    EXPECT_EQ(tm->size, 0x1000u);
    EXPECT_EQ(tm->perm, 1u);
    EXPECT_EQ(svc(c, 0x16, h), 0u);
    EXPECT_EQ(svc(c, 0x15, 0, 0x7FFFFFF001ull, 0x1000, 1), KERN_ERR_ADDRESS);
    EXPECT_EQ(svc(c, 0x15, 0, 0x7FFFFFF000ull, 0x2000, 1), KERN_ERR_ADDRESS) << "past 2^39";
    EXPECT_EQ(svc(c, 0x15, 0, 0x10000, 0, 1), KERN_ERR_SIZE);
    EXPECT_EQ(svc(c, 0x15, 0, 0x10000, 0x1800, 1), KERN_ERR_SIZE);
  });
}

// Bit 31 of the reason makes Break log and return; a reason of 0 ends the process, as the fatal
// cases below show. The logged result is the 32-bit value that x1 points to.
TEST(Svc, BreakWithTheNotificationBitReturns) {
  ChildResult r = guest_run([](Cpu *c) {
    u32 *info = guest_alloc<u32>();
    *info = 0xBEEF;
    EXPECT_EQ(svc(c, 0x26, 0x80000000ull, A(info), 4), 0u);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "guest Break reason 0x80000000 result 0xbeef at ")) << r.output;
}

TEST(Svc, DebugOutputGoesToTheLogUnchanged) {
  ChildResult r = guest_run([](Cpu *c) {
    const char text[] = "sdk says \x01hi\n";
    // The call takes a guest address and a length, so the text is copied to guest memory and
    // passed without its terminating zero. The control byte shows that nothing is escaped on the
    // way to the log.
    char *g = guest_alloc<char>(sizeof text);
    memcpy(g, text, sizeof text);
    EXPECT_EQ(svc(c, 0x27, A(g), sizeof text - 1), 0u);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "sdk says \x01hi\n")) << r.output;
}

TEST(Svc, ExitProcessReachesTheExitOnce) {
  in_guest([](Cpu *c) {
    // The lambda captures nothing, so what it records has to be static. Starting code at 99 tells
    // an exit with 0 from a hook that never ran.
    static int calls, code = 99;
    svc_test_exit_hook = [](int k) {
      ++calls;
      code = k;
    };
    svc(c, 0x07);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, 0);
    // A flush that returns 0 reports failure. The hook lets the call return, which is why a second
    // exit can be tried in the same child.
    kern_exit_flush = [] { return 0; };
    svc(c, 0x07);
    EXPECT_EQ(calls, 2);
    EXPECT_NE(code, 0) << "a failed final save flush must not look like a clean exit";
    svc_test_exit_hook = nullptr;
  });
}

// No hook is set here, so the exit code seen is that of the real process end: 0 after a good
// flush, 70 after a failed one.
TEST(Svc, ExitProcessEndsTheProcess) {
  ChildResult ok = guest_run([](Cpu *c) { svc(c, 0x07); });
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  EXPECT_TRUE(has(ok.output, "guest ExitProcess at ")) << ok.output;
  ChildResult failed = guest_run([](Cpu *c) {
    kern_exit_flush = [] { return 0; };
    svc(c, 0x07);
  });
  EXPECT_EQ(failed.exit_code, 70) << failed.output;
  EXPECT_TRUE(has(failed.output, "the final save flush FAILED")) << failed.output;
}

// What components asked to run at a normal end runs before the process ends.
TEST(Svc, ExitProcessRunsTheExitFunctions) {
  ChildResult r = guest_run([](Cpu *c) {
    rt_on_exit([] { fputs("finishing the recording\n", stderr); });
    svc(c, 0x07);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "finishing the recording\n")) << r.output;
}

// A guest frame chain of three frames in guest memory, the last one pointing back down.
void frame_chain(Cpu *c) {
  // A frame is two words: the address of the next frame, then a return address. They sit 64 bytes
  // apart at rising addresses, and the return addresses are markers to look for in the report. x30
  // holds a fourth marker, which is reported as lr and not as a frame.
  u64 *f = guest_alloc<u64>(0x100);
  f[0] = A(f + 8);
  f[1] = 0x1111;
  f[8] = A(f + 16);
  f[9] = 0x2222;
  f[16] = A(f);  // lower: the walk stops after this frame
  f[17] = 0x3333;
  c->x[29] = A(f);
  c->x[30] = 0x4444;
}

struct FatalCase {
  const char *name;
  void (*run)(Cpu *);
  const char *want[3];
};

// Each case needs its own child because the call ends the process. Exit code 70 tells the expected
// end from a failed check, which exits with 1. The long debug text is 0x10001 bytes, one more than
// 64 KiB.
TEST(SvcFatal, EndTheProcessWithTheirReport) {
  static const FatalCase cases[] = {
      {"unknown call", [](Cpu *c) { svc(c, 0x1E); },
       {"FATAL: svc #0x1e unknown at ", "svc #0x1e unknown is not implemented", nullptr}},
      {"IPC", [](Cpu *c) { svc(c, 0x21); }, {"IPC to a console service: replace its SDK call by name", nullptr, nullptr}},
      {"Break", [](Cpu *c) { svc(c, 0x26, 0); }, {"Break (the SDK aborted)", nullptr, nullptr}},
      {"long debug text", [](Cpu *c) { svc(c, 0x27, 0, 0x10001); }, {"debug string longer than 64 KiB", nullptr, nullptr}},
      {"GetInfo", [](Cpu *c) { svc(c, 0x29, 0, 99, 0x1001, 7); },
       {"GetInfo id 99 (handle 0x1001, sub id 0x7)", nullptr, nullptr}},
      {"back trace",
       [](Cpu *c) {
         frame_chain(c);
         rt_svc(c, 0x50, 0);
       },
       {"CreateSharedMemory", "  guest frame  2: 0x3333", "  lr 0x4444"}},
  };
  for (const FatalCase &k : cases) {
    ChildResult r = guest_run([&k](Cpu *c) { k.run(c); });
    EXPECT_EQ(r.exit_code, 70) << k.name << "\n" << r.output;
    for (const char *w : k.want) {
      if (w) EXPECT_TRUE(has(r.output, w)) << k.name << ": " << w << "\n" << r.output;
    }
  }
}

TEST(Trap, UndefinedInstructionDumpsRegistersAndFrames) {
  ChildResult r = guest_run([](Cpu *c) {
    // Every register gets its own value, so a swapped or missing one shows in the dump: x28 is
    // 0x100 + 28 = 0x11c and x30, also printed as lr, is 0x11e. The zero in x29 then leaves no
    // frame to walk.
    for (int i = 0; i < 31; ++i) c->x[i] = 0x100 + (u64)i;
    c->x[29] = 0;
    rt_udf(c, 0x2468);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_TRUE(has(r.output, "  x0  0000000000000100  x1  0000000000000101  x2  0000000000000102  x3  0000000000000103\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, "  x28 000000000000011c  x29 0000000000000000  x30 000000000000011e\n")) << r.output;
  EXPECT_FALSE(has(r.output, "guest frame")) << r.output;
  EXPECT_TRUE(has(r.output, "undefined instruction at 0x2468 (lr 0x11e)")) << r.output;

  ChildResult b = guest_run([](Cpu *c) {
    frame_chain(c);
    rt_brk(c, 7, 0x2468);
  });
  EXPECT_EQ(b.exit_code, 70) << b.output;
  EXPECT_TRUE(has(b.output, "  guest frame  0: 0x1111\n  guest frame  1: 0x2222\n  guest frame  2: 0x3333\n"))
      << b.output;
  // The third frame points back to the first, so a walk that followed it would print 0x1111 again
  // as frame 3.
  EXPECT_FALSE(has(b.output, "guest frame  3")) << b.output;
  EXPECT_TRUE(has(b.output, "brk #0x7 at 0x2468 (lr 0x4444)")) << b.output;
}

TEST(Ticks, TheCounterRunsAt31MHzInLiftedAndHostCode) {
  // 31250000 / 10000000 is 3.125, held as the whole part 3 and the fraction 0.125 * 2^64 = 2^61.
  // Ten units scale to 31.25, cut to 31.
  PlatScale s = plat_scale(31250000, 10000000);
  EXPECT_EQ(s.q, 3u);
  EXPECT_EQ(s.f, 1ull << 61) << "0.125 as a fraction of 2^64";
  EXPECT_EQ(plat_scaled(s, 10), 31u);
  in_guest([](Cpu *c) {
    // Both clocks are the one monotonic clock: a tick reading lies between two ns readings.
    u64 before = kern_now_ns();
    u64 host = rt_ticks();
    u64 lifted = rt_call(c, lifted_ticks(), 0);
    u64 after = kern_now_ns();
    // At 31.25 MHz a tick lasts 32 ns, so nanoseconds / 32 gives ticks. The four readings are
    // taken in this order so that each bounds the next, and the extra 1 leaves room for rounding.
    EXPECT_LE(before / 32, host);
    EXPECT_LE(host, lifted);
    EXPECT_LE(lifted, after / 32 + 1);
  });
}

}  // namespace
