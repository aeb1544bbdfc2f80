// The write watch: how KZV_WRITE_WATCH is read, what each present protects, and what a write
// into a watched page reports and lets through.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/api/qgx_watch_int.h"
#include "gfx/qgx/host/gfx.h"
#include "platform/plat_vm.h"
#include "tests/gfxwatch/watch_world.h"

namespace {

// A page-aligned place inside the committed part of the heap.
u64 spot() { return heap() + 0x10000; }

// The setting's value for [a, a + n), without 0x prefixes.
std::string range(u64 a, u64 n) {
  char b[48];
  snprintf(b, sizeof b, "%llx:%llx", (unsigned long long)a, (unsigned long long)n);
  return b;
}

// The start of one report line, up to the writing instruction's address.
std::string report(u64 frame, u64 addr, u64 offset) {
  return "[host] write watch: frame " + std::to_string(frame) + " write at " + hex(addr) + " (+" + hex(offset) +
         ") from host rip 0x";
}

std::string ww_child(const std::string &value, const std::function<void()> &body) {
  return watch_child(value.c_str(), nullptr, nullptr, body);
}

TEST(WriteWatch, TheSettingIsReadOnceAtTheFirstPresent) {
  struct Case {
    const char *name;
    std::string value;
    u64 watched;  // bytes from spot() made read-only, 0 when the watch stays off
  } cases[] = {
      {"unset", "", 0},
      {"length 0", range(spot(), 0), 0},
      {"not hexadecimal", "zz:1000", 0},
      {"no colon", range(spot(), 0).substr(0, range(spot(), 0).find(':')), 0},
      {"no address", ":1000", 0},
      {"another separator", range(spot(), kPage).replace(range(spot(), kPage).find(':'), 1, ";"), 0},
      {"past the end of the address space", "fffffffffffff000:2000", 0},
      {"two pages", range(spot(), 2 * kPage), 2 * kPage},
      {"with prefixes", hex(spot()) + ":0x1000", kPage},
  };
  for (const Case &c : cases) {
    std::string out = watch_child(c.name == std::string("unset") ? nullptr : c.value.c_str(), nullptr, nullptr, [&] {
      EXPECT_EQ(qgx2_watch.state.load(), -1);
      qgx2_write_watch_arm();
      qgx2_write_watch_arm();
      EXPECT_EQ(qgx2_watch.state.load(), c.watched ? 1 : 0) << c.name;
      EXPECT_EQ(page_state(spot() - kPage), PLAT_PROT_RW) << c.name;
      for (u64 off = 0; off < c.watched; off += kPage) EXPECT_EQ(page_state(spot() + off), PLAT_PROT_READ) << c.name;
      EXPECT_EQ(page_state(spot() + c.watched), PLAT_PROT_RW) << c.name;
    });
    std::string logged = "qgx2: write watch over " + hex(spot()) + "-" + hex(spot() + c.watched) + "\n";
    EXPECT_EQ(count(out, "write watch"), c.watched ? 1u : 0u) << c.name << "\n" << out;
    if (c.watched) EXPECT_EQ(count(out, logged), 1u) << c.name << "\n" << out;
  }
}

TEST(WriteWatch, TheFirstWriteIntoAPageIsReportedOncePerFrameAndLetThrough) {
  u64 p = spot();
  std::string out = ww_child(range(p, 2 * kPage), [&] {
    gfx_counters.frames = 7;
    qgx2_write_watch_arm();
    poke(p + 0x10, 1);
    poke(p + 0x18, 2);  // the same page in the same frame: open already
    poke(p + kPage + 8, 3);
    EXPECT_EQ(page_state(p), PLAT_PROT_RW);
    EXPECT_EQ(page_state(p + kPage), PLAT_PROT_RW);
    gfx_counters.frames = 8;
    qgx2_write_watch_arm();
    EXPECT_EQ(page_state(p), PLAT_PROT_READ);
    poke(p + 0x20, 4);
    auto at = [](u64 a) { return *reinterpret_cast<volatile u64 *>(a); };
    EXPECT_EQ(at(p + 0x10), 1u);
    EXPECT_EQ(at(p + 0x18), 2u);
    EXPECT_EQ(at(p + kPage + 8), 3u);
    EXPECT_EQ(at(p + 0x20), 4u);
    EXPECT_EQ(qgx2_watch.ww_logged.load(), 3u);
  });
  EXPECT_EQ(count(out, "write watch: frame"), 3u) << out;
  EXPECT_EQ(count(out, report(7, p + 0x10, 0x10)), 1u) << out;
  EXPECT_EQ(count(out, report(7, p + kPage + 8, kPage + 8)), 1u) << out;
  EXPECT_EQ(count(out, report(8, p + 0x20, 0x20)), 1u) << out;
}

// A range that starts and ends inside pages watches the whole pages; writes below the start
// show their offset as an unsigned 64-bit number.
TEST(WriteWatch, PartlyCoveredPagesAreWatchedWhole) {
  u64 p = spot();
  struct Case {
    u64 at, offset;
  } cases[] = {
      {p + 0x100, ~0ull - 0x700 + 1},  // 0x700 below the start
      {p + 0x900, 0x100},
      {p + kPage, 0x800},
      {p + kPage + 0xf00, 0x1700},  // past the end, inside its page
  };
  std::string out = ww_child(range(p + 0x800, kPage), [&] {
    for (u64 i = 0; i < std::size(cases); ++i) {
      gfx_counters.frames = i;
      qgx2_write_watch_arm();
      EXPECT_EQ(page_state(p - kPage), PLAT_PROT_RW);
      EXPECT_EQ(page_state(p + 2 * kPage), PLAT_PROT_RW);
      poke(cases[i].at, i);
    }
    poke(p + 2 * kPage, 1);  // the next page is not watched
  });
  EXPECT_EQ(count(out, "write watch: frame"), std::size(cases)) << out;
  for (u64 i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(count(out, report(i, cases[i].at, cases[i].offset)), 1u) << i << "\n" << out;
}

// After 4000 reports writes are still let through, silently.
TEST(WriteWatch, ReportsStopAfterTheLimitAndWritesGoOn) {
  u64 p = spot();
  std::string out = ww_child(range(p, kPage), [&] {
    for (u64 i = 1; i <= QGX2_WW_REPORTS + 2; ++i) {
      gfx_counters.frames = i;
      qgx2_write_watch_arm();
      poke(p, i);
    }
    EXPECT_EQ(*reinterpret_cast<volatile u64 *>(p), QGX2_WW_REPORTS + 2);
    EXPECT_EQ(qgx2_watch.ww_logged.load(), QGX2_WW_REPORTS);
  });
  EXPECT_EQ(count(out, "write watch: frame"), QGX2_WW_REPORTS);
  EXPECT_EQ(count(out, report(QGX2_WW_REPORTS, p, 0)), 1u);
  EXPECT_EQ(count(out, report(QGX2_WW_REPORTS + 1, p, 0)), 0u);
}

// The hook may interrupt code in the middle of a stdio call, so its report must not go through
// stdio: it reaches standard error at once, ahead of text still waiting in the stdio buffer.
TEST(WriteWatch, TheReportBypassesTheInterruptedCodesStdioBuffer) {
  u64 p = spot();
  std::string out = ww_child(range(p, kPage), [&] {
    static char buf[4096];
    setvbuf(stderr, buf, _IOFBF, sizeof buf);
    qgx2_write_watch_arm();
    fputs("text held in the stdio buffer\n", stderr);
    poke(p, 1);
    fflush(stderr);
    setvbuf(stderr, nullptr, _IONBF, 0);
  });
  size_t rep = out.find(report(0, p, 0)), held = out.find("text held in the stdio buffer");
  ASSERT_NE(rep, std::string::npos) << out;
  ASSERT_NE(held, std::string::npos) << out;
  EXPECT_LT(rep, held) << out;
}

// Presents on several threads at once: the setting is still decided once and logged once.
TEST(WriteWatch, PresentsOnSeveralThreadsDecideOnce) {
  u64 p = spot();
  std::string out = ww_child(range(p, kPage), [&] {
    std::vector<std::thread> presents;
    for (int i = 0; i < 8; ++i) presents.emplace_back(qgx2_write_watch_arm);
    for (std::thread &t : presents) t.join();
    EXPECT_EQ(qgx2_watch.state.load(), 1);
    EXPECT_EQ(page_state(p), PLAT_PROT_READ);
    poke(p, 1);
  });
  EXPECT_EQ(count(out, "qgx2: write watch over"), 1u) << out;
  EXPECT_EQ(count(out, "write watch: frame"), 1u) << out;
}

TEST(WriteWatch, WritesElsewhereAreNotTheWatchs) {
  u64 p = spot();
  ww_child(range(p, kPage), [&] {
    EXPECT_EQ(write_watch_fault(p, 0), 0);  // not decided yet
    qgx2_write_watch_arm();
    EXPECT_EQ(write_watch_fault(p - 1, 0), 0);
    EXPECT_EQ(write_watch_fault(p + kPage, 0), 0);
    EXPECT_EQ(qgx2_watch.ww_logged.load(), 0u);
  });
}

}  // namespace
