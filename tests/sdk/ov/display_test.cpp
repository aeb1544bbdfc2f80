// The graphics driver's set-up calls and the display service's answers that need no guest memory:
// what the driver records, its fatal checks, the HDR answers (live from the presenter, each change
// logged once), luminance metadata, VRR, and the display calls made before vz::vi::Initialize.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/hostfn.h"
#include "gfx/present/gfx_hdr_int.h"
#include "sdk/ov/ov_display.h"
#include "sdk/ov/ov_rows.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

// Calls the override bound to sym with x0.. set from args; the result is x0.
u64 ov(const char *sym, std::initializer_list<u64> args = {}) {
  // A symbol without an override fails the test here and yields all ones, so the run goes on
  // instead of calling through null.
  const RtHostEntry *e = hostfn_override(sym);
  EXPECT_NE(e, nullptr) << sym;
  if (!e) return ~0ull;
  // One register block serves every call and is cleared each time, so arguments left out read as 0
  // and nothing carries over. Being static, it must not be used by two threads at once.
  alignas(64) static Cpu c;
  memset(&c, 0, sizeof c);
  int i = 0;
  for (u64 a : args) c.x[i++] = a;
  e->fn(&c);
  // x0 carries both the first argument and the result, so an override that sets no result would
  // hand its first argument back.
  return c.x[0];
}

u64 p(const void *ptr) { return (u64)(uintptr_t)ptr; }

// The search resumes one character after each hit, so overlapping matches count separately.
size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Runs in a child so that the recorded driver state does not reach the other tests.
TEST(NvDriver, RecordsAllocatorsAndWorkMemory) {
  ChildResult r = run_in_child([] {
    // The arguments are allocate, free, reallocate and a user value. All eight numbers of the two
    // calls differ, so a swapped field or a mix-up between the two allocators shows.
    ov(ov_sym::nv_SetGraphicsAllocator, {0x7000001000, 0x7000002000, 0x7000003000, 0x1234});
    ov(ov_sym::nv_SetGraphicsDevtoolsAllocator, {0x7000004000, 0x7000005000, 0x7000006000, 0x5678});
    ov(ov_sym::nv_InitializeGraphics, {0x7010000000, 4096});
    OvNvState s = ov_nv_state();
    bool ok = s.graphics.alloc == 0x7000001000 && s.graphics.free == 0x7000002000 &&
              s.graphics.realloc == 0x7000003000 && s.graphics.user == 0x1234 && s.devtools.alloc == 0x7000004000 &&
              s.devtools.free == 0x7000005000 && s.devtools.realloc == 0x7000006000 && s.devtools.user == 0x5678 &&
              s.memory == 0x7010000000 && s.memory_size == 4096 && s.initialized;
    // After initialization the check must simply return; if it ended the program, the exit code
    // below would not be 0.
    ov(ov_sym::nv_InitCheck);
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("nv: graphics work memory 0x7010000000+0x1000 recorded"), std::string::npos) << r.output;
}

// Address and size must be both zero or both set. Both zero still counts as initialized, while one
// without the other is fatal, as the cases below show.
TEST(NvDriver, NoWorkMemoryAtAllIsAccepted) {
  ChildResult r = run_in_child([] {
    ov(ov_sym::nv_InitializeGraphics, {0, 0});
    ov(ov_sym::nv_InitCheck);
    _exit(ov_nv_state().initialized ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// InitCheckFirst needs a driver that has not been initialized, which is why the tests above
// initialize it only in a child.
const FatalCase kNvFatals[] = {
    {"MemoryWithoutSize", [] { ov(ov_sym::nv_InitializeGraphics, {0x7010000000, 0}); },
     "nv::InitializeGraphics: work memory 0x7010000000 with size 0"},
    {"SizeWithoutMemory", [] { ov(ov_sym::nv_InitializeGraphics, {0, 0x1000}); },
     "nv::InitializeGraphics: work memory 0 with size 0x1000"},
    {"InitCheckFirst", [] { ov(ov_sym::nv_InitCheck); }, "nv::InitCheck before nv::InitializeGraphics"},
};

class NvFatal : public FatalCases {};
TEST_P(NvFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(NvDriver, NvFatal, ::testing::ValuesIn(kNvFatals), fatal_case_name);

struct Hdr {
  u8 on;
  u32 format;
  u16 peak;
  u16 white;
};

Hdr query() {
  Hdr h;
  // The filler makes an output that was never written read as 0xff or 0xffff instead of passing
  // for a genuine 0.
  memset(&h, 0xff, sizeof h);
  EXPECT_EQ(ov(ov_sym::vi_QueryDisplayHdrStatus, {p(&h.on), p(&h.format), p(&h.peak), 0}), 0u);
  EXPECT_EQ(ov(ov_sym::vi_QueryDisplayHdrPaperWhite, {p(&h.white), 0}), 0u);
  return h;
}

// The answers follow the presenter while the game runs; the log says each change once.
TEST(DisplayHdr, FollowsThePresenterAndLogsEachChangeOnce) {
  // Five queries see SDR, SDR, HDR, HDR, SDR. The first one and the two changes are logged and the
  // repeats are not, which gives two SDR lines and one HDR10 line.
  ChildResult r = run_in_child([] {
    Hdr sdr = query();
    query();
    // Sets on, peak and paper white. Until then the presenter reports SDR with a paper white of
    // 203 nits.
    gfx_hdr_test_set(1, 1000, 250);
    Hdr hdr = query();
    query();
    gfx_hdr_test_set(0, 0, 203);
    Hdr back = query();
    bool ok = sdr.on == 0 && sdr.format == 0 && sdr.peak == 0 && sdr.white == 203 && hdr.on == 1 && hdr.format == 1 &&
              hdr.peak == 1000 && hdr.white == 250 && back.on == 0 && back.peak == 0 && back.white == 203;
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "vi: QueryDisplayHdrStatus -> SDR (peak 0 nits)"), 2u) << r.output;
  EXPECT_EQ(count(r.output, "vi: QueryDisplayHdrStatus -> HDR10 (peak 1000 nits)"), 1u) << r.output;
}

// A null output is not an error here: the call leaves it out and still answers 0.
TEST(DisplayHdr, NullOutputsAreSkipped) {
  EXPECT_EQ(ov(ov_sym::vi_QueryDisplayHdrStatus, {0, 0, 0, 0}), 0u);
  EXPECT_EQ(ov(ov_sym::vi_QueryDisplayHdrPaperWhite, {0, 0}), 0u);
}

TEST(DisplayHdr, LuminanceRangesAreLoggedWhenTheyChange) {
  ChildResult r = run_in_child([] {
    // Three equal calls give one line. The extended call logs its own line although its range is
    // the same, and only the new maximum of 300 makes the standard call log again.
    for (int i = 0; i < 3; ++i) ov(ov_sym::vi_SetLayerNextHdrStandard, {0, 0, 203});
    ov(ov_sym::vi_SetLayerNextHdrExtended, {0, 0, 203});
    ov(ov_sym::vi_SetLayerNextHdrStandard, {0, 0, 300});
    ov(ov_sym::vi_SetLayerNextHdrStandard, {0, 0, 300});
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "vi: standard content luminance 0-203 nits"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "vi: extended content luminance 0-203 nits"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "vi: standard content luminance 0-300 nits"), 1u) << r.output;
}

TEST(DisplayService, VrrIsNotSupportedAndCapabilitiesAreAccepted) {
  // Starts at a nonzero value, so the 0 below must have been written by the call.
  u8 vrr = 255;
  EXPECT_EQ(ov(ov_sym::vi_QueryDisplayVrrSupported, {p(&vrr), 0}), 0u);
  EXPECT_EQ(vrr, 0);
  for (const char *sym : {ov_sym::vi_SetDisplayVrrCapability, ov_sym::vi_SetLayerExtendedSwapInterval,
                          ov_sym::vi_ClearLayerExtendedSwapInterval})
    EXPECT_EQ(ov(sym, {0x1000, 1, 2}), 0u) << sym;
}

// Before vz::vi::Initialize there is no display, layer or window to hand out.
TEST(DisplayService, CallsBeforeInitializeAnswerBadCall) {
  // A marker value: a refused call must leave its output alone, which the last check confirms for
  // the three calls that were given it.
  u64 out = 0x77;
  u8 event[256] = {};
  EXPECT_EQ(ov(ov_sym::vi_OpenDefaultDisplay, {p(&out)}), 0xF601u);
  EXPECT_EQ(ov(ov_sym::vi_CreateLayer, {p(&out), 0}), 0xF601u);
  EXPECT_EQ(ov(ov_sym::vi_GetNativeWindow, {p(&out), 0}), 0xF601u);
  EXPECT_EQ(ov(ov_sym::vi_GetDisplayVsyncEvent, {p(event), 0}), 0xF601u);
  EXPECT_EQ(out, 0x77u);
}

}  // namespace
