// The title's keyboard helpers lay the argument record out where the keyboard service reads it:
// header at 36, guide at 424, the initial text in the work buffer (offset at 960, length at 964).
#include <gtest/gtest.h>

#include <cstring>

#include "core/boot/ldr.h"
#include "cpu/hostfn.h"
#include "tests/kernel/kernel_world.h"

namespace {

u64 ga(const void *p) { return (u64)(uintptr_t)p; }

// Widens each character to a 16-bit unit in guest memory. The loop does not write the terminator,
// so the unit after the text has to be zero as guest_alloc gives it.
u16 *units(const char *ascii) {
  size_t n = strlen(ascii);
  u16 *u = guest_alloc<u16>(2 * (n + 1));
  for (size_t i = 0; i < n; ++i) u[i] = (u16)ascii[i];
  return u;
}

// The zero unit after the text is part of the match, so a longer string that merely begins with it
// fails.
bool text_at(const u8 *rec, u64 off, const char *ascii) {
  const u16 *u = reinterpret_cast<const u16 *>(rec + off);
  size_t n = strlen(ascii);
  for (size_t i = 0; i < n; ++i)
    if (u[i] != (u16)ascii[i]) return false;
  return u[n] == 0;
}

TEST(TitleSwkbd, HelpersLayTheArgumentOut) {
  in_title([](Cpu *c) {
    u64 preset = ldr_symbol("_ZN2vz5swkbd10MakePresetEPNS0_14KeyboardConfigENS0_6PresetE");
    u64 header = ldr_symbol("_ZN2vz5swkbd13SetHeaderTextEPNS0_14KeyboardConfigEPKDs");
    u64 guide = ldr_symbol("_ZN2vz5swkbd12SetGuideTextEPNS0_14KeyboardConfigEPKDs");
    u64 initial = ldr_symbol("_ZN2vz5swkbd14SetInitialTextEPNS0_15ShowKeyboardArgEPKDs");
    u64 string_size = ldr_symbol("_ZN2vz5swkbd27GetRequiredStringBufferSizeEv");
    u64 work_size = ldr_symbol("_ZN2vz5swkbd25GetRequiredWorkBufferSizeEb");
    // Stops the body here when a helper is missing, before a call could go to address 0.
    ASSERT_TRUE(preset && header && guide && initial && string_size && work_size);
    EXPECT_EQ(rt_call(c, string_size, 0), 2004u);
    EXPECT_EQ(rt_call(c, work_size, 1, 0), 4096u);
    u8 *arg = guest_alloc<u8>(1352);
    u8 *work = guest_alloc<u8>(4096);
    // With every byte non-zero beforehand, the zero length read below can only have been written
    // by MakePreset.
    memset(arg, 0x77, 1352);
    rt_call(c, preset, 2, ga(arg), 2);
    i32 off, len;
    u32 disabled;
    memcpy(&len, arg + 964, 4);
    memcpy(&disabled, arg + 28, 4);
    EXPECT_EQ(len, 0) << "no initial text yet";
    EXPECT_EQ(disabled, 0x2cu) << "a user name has no @, % or backslash";
    rt_call(c, header, 2, ga(arg), ga(units("Hdr")));
    rt_call(c, guide, 2, ga(arg), ga(units("Gd")));
    u64 w = ga(work), size = 4096;
    // SetInitialText receives only the record, so the work buffer's address and size must be
    // stored in it before that call.
    memcpy(arg + 1304, &w, 8);
    memcpy(arg + 1312, &size, 8);
    rt_call(c, initial, 2, ga(arg), ga(units("Orlenne")));
    memcpy(&off, arg + 960, 4);
    memcpy(&len, arg + 964, 4);
    EXPECT_TRUE(text_at(arg, 36, "Hdr"));
    EXPECT_TRUE(text_at(arg, 424, "Gd"));
    // Counted in 16-bit units without the terminator: "Orlenne" gives 7, not 14 or 8.
    EXPECT_EQ(len, 7);
    EXPECT_EQ(off, 0);
    EXPECT_TRUE(text_at(work, 0, "Orlenne"));
  });
}

}  // namespace
