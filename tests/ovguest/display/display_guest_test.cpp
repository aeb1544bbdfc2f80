// The display service with the test title loaded: the objects vz::vi::Initialize makes, the
// answers for objects it did not make, and the vsync event the vsync thread signals.
#include <gtest/gtest.h>

#include "core/boot/ldr.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "sdk/ov/ov_rows.h"
#include "tests/kernel/kernel_world.h"

namespace {

constexpr u64 VI_BAD = 0xF601;

// Calls the service through the title's import of it, as the game does.
u64 ov(Cpu *c, const char *sym, u64 a0 = 0, u64 a1 = 0) {
  u64 stub = ldr_plt_stub("main", sym);
  EXPECT_NE(stub, 0u) << sym;
  return stub ? rt_call(c, stub, 2, a0, a1) : ~0ull;
}

u64 ga(const void *p) { return (u64)(uintptr_t)p; }

TEST(DisplayGuest, ObjectsAreMadeOnceAndOthersRefused) {
  in_title([](Cpu *c) {
    u64 *out = guest_alloc<u64>(8);
    u64 *fake = guest_alloc<u64>(64);
    EXPECT_EQ(ov(c, ov_sym::vi_OpenDefaultDisplay, ga(out)), VI_BAD) << "before Initialize";
    ov(c, ov_sym::vi_Initialize);
    ASSERT_EQ(ov(c, ov_sym::vi_OpenDefaultDisplay, ga(out)), 0u);
    u64 display = *out;
    EXPECT_EQ(ov(c, ov_sym::vi_OpenDefaultDisplay, 0), VI_BAD) << "null output";
    ov(c, ov_sym::vi_Initialize);
    ASSERT_EQ(ov(c, ov_sym::vi_OpenDefaultDisplay, ga(out)), 0u);
    EXPECT_EQ(*out, display) << "a second Initialize keeps the objects";
    EXPECT_EQ(ov(c, ov_sym::vi_CreateLayer, ga(out), ga(fake)), VI_BAD) << "an address that is no display";
    ASSERT_EQ(ov(c, ov_sym::vi_CreateLayer, ga(out), display), 0u);
    u64 layer = *out;
    EXPECT_EQ(ov(c, ov_sym::vi_GetNativeWindow, ga(out), display), VI_BAD) << "the display is no layer";
    ASSERT_EQ(ov(c, ov_sym::vi_GetNativeWindow, ga(out), layer), 0u);
    u64 window = *out;
    EXPECT_TRUE(display && layer && window && display != layer && layer != window && display != window);
    u8 *event = guest_alloc<u8>(256);
    EXPECT_EQ(ov(c, ov_sym::vi_GetDisplayVsyncEvent, 0, display), VI_BAD) << "no event";
    EXPECT_EQ(ov(c, ov_sym::vi_GetDisplayVsyncEvent, ga(event), layer), VI_BAD) << "not the display";
  });
}

// The vsync thread signals the game's event about 60 times a second; the event clears itself
// when a wait takes it.
TEST(DisplayGuest, VsyncEventIsSignalledByTheVsyncThread) {
  in_title([](Cpu *c) {
    u64 *out = guest_alloc<u64>(8);
    ov(c, ov_sym::vi_Initialize);
    ASSERT_EQ(ov(c, ov_sym::vi_OpenDefaultDisplay, ga(out)), 0u);
    u8 *event = guest_alloc<u8>(256);
    ASSERT_EQ(ov(c, ov_sym::vi_GetDisplayVsyncEvent, ga(event), *out), 0u);
    u64 try_wait = ldr_symbol("_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE");
    ASSERT_NE(try_wait, 0u);
    int seen = 0;
    EXPECT_TRUE(eventually(c, [&] {
      seen += (int)(rt_call(c, try_wait, 1, ga(event)) & 1);
      return seen >= 3;
    })) << "signals seen: " << seen;
  });
}

}  // namespace
