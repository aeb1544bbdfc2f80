// The generated-code watch: started by the first noted program made at run time, over the
// 32 MiB around its code, once per process; and both watches at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cpu/cpu.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/api/qgx_watch_int.h"
#include "gfx/qgx/host/gfx.h"
#include "platform/plat_vm.h"
#include "tests/gfxwatch/watch_world.h"

namespace {

// A control section made at run time (its words at bytes 24 to 47 zero), in the heap.
u64 control() { return heap() + 0x8000; }

// Notes a one-stage program made at run time whose code is at code.
void note(u64 code) {
  Cpu cpu{};
  QGXshaderData sd[1] = {{code, control()}};
  qgx2_note_generated(&cpu, 1, sd);
}

std::string gen_report(u64 addr) { return "[host] gen watch: write at " + hex(addr) + " from host rip 0x"; }

std::string window_line(u64 lo, u64 hi) { return "qgx2: gen watch over " + hex(lo) + "-" + hex(hi) + ": "; }

TEST(GenWatch, TheFirstNoteWatchesTheWritableMemoryAroundItsCode) {
  u64 code = heap() + kMiB + 0x1234;
  u64 lo = heap() + kMiB - 16 * kMiB, hi = heap() + kMiB + 16 * kMiB;
  std::string out = watch_child(nullptr, "dump", "1", [&] {
    note(code);
    EXPECT_EQ(qgx2_watch.gw_lo.load(), lo);
    EXPECT_EQ(qgx2_watch.gw_hi.load(), hi);
    EXPECT_EQ(page_state(heap()), PLAT_PROT_READ);
    EXPECT_EQ(page_state(heap() + 2 * kMiB - kPage), PLAT_PROT_READ);
    poke(heap() + 0x3010, 1);
    poke(heap() + 0x3018, 2);  // the page stays open: the watch is never re-armed
    poke(heap() + 0x5000, 3);
    note(heap() + 0x40000000);  // elsewhere: the window stays
    EXPECT_EQ(qgx2_watch.started.load(), 2u);
    EXPECT_EQ(qgx2_watch.gw_lo.load(), lo);
    EXPECT_EQ(qgx2_watch.gw_logged.load(), 2u);
    EXPECT_EQ(*reinterpret_cast<volatile u64 *>(heap() + 0x3018), 2u);
  });
  // The committed first 2 MiB of the heap is all that is writable in the window.
  EXPECT_EQ(count(out, window_line(lo, hi) + "512 pages read-only\n"), 1u) << out;
  EXPECT_EQ(count(out, "gen watch over"), 1u) << out;
  EXPECT_EQ(count(out, "gen watch: write"), 2u) << out;
  EXPECT_EQ(count(out, gen_report(heap() + 0x3010)), 1u) << out;
  EXPECT_EQ(count(out, gen_report(heap() + 0x5000)), 1u) << out;
}

TEST(GenWatch, OnlyANonZeroSettingStartsIt) {
  struct Case {
    const char *value;
    bool starts;
  } cases[] = {{nullptr, false}, {"0", false}, {"no", false}, {"2", true}, {"-1", true}};
  for (const Case &c : cases) {
    std::string out = watch_child(nullptr, "dump", c.value, [&] {
      note(heap() + kMiB);
      EXPECT_EQ(qgx2_watch.gw_hi.load() != 0, c.starts);
      EXPECT_EQ(page_state(heap()), c.starts ? PLAT_PROT_READ : PLAT_PROT_RW);
    });
    EXPECT_EQ(count(out, "gen watch over"), c.starts ? 1u : 0u) << (c.value ? c.value : "unset") << "\n" << out;
  }
}

// Code near either end of the address space gets the part of the window that exists.
TEST(GenWatch, TheWindowStopsAtTheEndsOfTheAddressSpace) {
  struct Case {
    u64 code, lo, hi;
  } cases[] = {
      {0x5abcde, 0, 0x1500000},
      {0xFFFFFFFFFFF12345ull, 0xFFFFFFFFFEF00000ull, 0xFFFFFFFFFFFFF000ull},
  };
  for (const Case &c : cases) {
    std::string out = watch_child(nullptr, "dump", "1", [&] {
      qgx2_gen_watch_start(c.code);
      EXPECT_EQ(qgx2_watch.gw_lo.load(), c.lo);
      EXPECT_EQ(qgx2_watch.gw_hi.load(), c.hi);
    });
    EXPECT_EQ(count(out, window_line(c.lo, c.hi)), 1u) << out;
  }
}

// The seventeenth program made at run time is not noted, so it does not even try to start the
// watch; the sixteen before it tried, and only the first started it.
TEST(GenWatch, TheSeventeenthProgramStartsNothing) {
  std::string out = watch_child(nullptr, "dump", "1", [&] {
    for (u64 k = 1; k <= 17; ++k) note(heap() + k * 0x40000000);
    EXPECT_EQ(qgx2_watch.started.load(), 16u);
    EXPECT_EQ(qgx2_watch.gw_lo.load(), heap() + 0x40000000 - 16 * kMiB);
  });
  EXPECT_EQ(count(out, "qgx2: generated program"), 16u) << out;
  EXPECT_EQ(count(out, "gen watch over"), 1u) << out;
}

// With both watches on, a write into either range is reported by its own watch, whichever
// started first.
TEST(GenWatch, BothWatchesReportTheirOwnWrites) {
  for (bool write_watch_first : {true, false}) {
    u64 q = heap() + 0x10000;
    char value[48];
    snprintf(value, sizeof value, "%llx:1000", (unsigned long long)q);
    std::string out = watch_child(value, "dump", "1", [&] {
      if (write_watch_first) qgx2_write_watch_arm();
      note(heap() + kMiB);
      if (!write_watch_first) qgx2_write_watch_arm();
      poke(q + 8, 1);
      poke(heap() + 0x30000, 2);
      EXPECT_EQ(write_watch_fault(heap() + 32 * kMiB, 0), 0);  // in neither
    });
    const char *order = write_watch_first ? "write watch first" : "gen watch first";
    EXPECT_EQ(count(out, "[host] write watch: frame 0 write at " + hex(q + 8) + " (+0x8) from host rip 0x"), 1u)
        << order << "\n" << out;
    EXPECT_EQ(count(out, gen_report(heap() + 0x30000)), 1u) << order << "\n" << out;
    EXPECT_EQ(count(out, "watch: "), 2u) << order << "\n" << out;
  }
}

}  // namespace
