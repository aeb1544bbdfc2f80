// Controller states in the game's record, the touch screen, and the devices the PC lacks.
#include <cstring>

#include "tests/sdk/ov/hid/hid_world.h"

namespace {

using HidStates = HidWorld;

// The first two rows line up with the style bits: full-key gives bit 0 and handheld bit 1 in
// connected_rows().
const char *const kStyleRows[] = {ov_sym::hid_GetDextraStates_FullKey, ov_sym::hid_GetDextraStates_Handheld,
                                  ov_sym::hid_GetDextraStates_TandrelDual, ov_sym::hid_GetDextraStates_TandrelLeft,
                                  ov_sym::hid_GetDextraStates_TandrelRight};

// Reads one state of each style for id; which styles are connected (bit i for row i).
u32 connected_rows(u32 id, DextraRead *last = nullptr) {
  u32 rows = 0;
  for (int i = 0; i < 5; i++) {
    // Two states are offered though one is expected back, so the pattern in the second shows that
    // it was left alone.
    DextraRead s[2];
    memset(s, 0x55, sizeof s);
    EXPECT_EQ(hid_call(kStyleRows[i], {ptr(s), 2, ptr(&id)}), 1u) << kStyleRows[i];
    EXPECT_EQ(s[0].pad, 0u);
    EXPECT_EQ(s[1].sampling, 0x5555555555555555) << "one state per call";
    if (s[0].attributes & HID_ATTR_CONNECTED) rows |= 1u << i;
    else EXPECT_EQ(s[0].buttons | (u32)s[0].lx | (u32)s[0].rx, 0u) << "a missing controller reads nothing";
    if (last) *last = s[0];
  }
  return rows;
}

TEST_F(HidStates, OnlyThePlayersStyleIsConnected) {
  VPad *p = plug();
  rescan();
  game_setup();
  // Holding a button and a stick gives the four unconnected styles something to leak;
  // connected_rows() expects them to read zero.
  p->button(SDL_GAMEPAD_BUTTON_WEST, true);
  p->axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
  EXPECT_EQ(connected_rows(0), 1u) << "docked: full-key";
  DextraRead s{};
  u32 id = 0;
  hid_call(ov_sym::hid_GetDextraStates_FullKey, {ptr(&s), 1, ptr(&id)});
  // Masked to the one button, so the check doesn't depend on other bits while the stick is held
  // over.
  EXPECT_EQ(s.buttons & (1ull << ACT_X), 1ull << ACT_X);
  EXPECT_EQ(s.lx, 32767);
  EXPECT_EQ(s.ly, 0);

  reset();
  handheld(true);
  game_setup();
  EXPECT_EQ(connected_rows(32), 2u) << "handheld: the handheld style";
  EXPECT_EQ(connected_rows(0), 0u);
}

TEST_F(HidStates, EveryAnswerTakesTheNextSamplingNumber) {
  game_setup();
  u32 id = 0;
  // Numbering begins at 1, so the first answer must be last + 1 with last at 0.
  int64_t last = 0;
  for (int i = 0; i < 10; i++) {
    DextraRead s{};
    // The five styles share one counter, and a read of an unconnected style takes a number as
    // well.
    hid_call(kStyleRows[i % 5], {ptr(&s), 1, ptr(&id)});
    EXPECT_EQ(s.sampling, last + 1);
    last = s.sampling;
  }
}

TEST_F(HidStates, NoStatesForACountBelowOne) {
  game_setup();
  u32 id = 0;
  // The count is a signed 32-bit int: the second value is -1 and the third the lowest int, so
  // neither may be taken as a large count.
  for (u64 count : {0ull, 0xffffffffull /* -1 */, 0x80000000ull}) {
    DextraRead s;
    memset(&s, 0x55, sizeof s);
    EXPECT_EQ(hid_call(ov_sym::hid_GetDextraStates_FullKey, {ptr(&s), count, ptr(&id)}), 0u) << count;
    EXPECT_EQ(s.sampling, 0x5555555555555555) << count;
  }
  // The upper half of the count register is no part of the int.
  DextraRead s{};
  // Cut to 32 bits this is 1, so one state comes back.
  EXPECT_EQ(hid_call(ov_sym::hid_GetDextraStates_FullKey, {ptr(&s), 0x100000001ull, ptr(&id)}), 1u);
}

TEST_F(HidStates, TouchScreenNeverHasTouches) {
  hid_call(ov_sym::hid_InitializeTouchScreen, {});
  u8 a[1024], b[1024];
  memset(a, 0x55, sizeof a);
  memset(b, 0x55, sizeof b);
  EXPECT_EQ(hid_call(ov_sym::hid_GetTouchScreenStates, {ptr(a), 1}), 1u);
  EXPECT_EQ(hid_call(ov_sym::hid_GetTouchScreenStates, {ptr(b), 1}), 1u);
  uint64_t sa, sb;
  memcpy(&sa, a, 8);
  memcpy(&sb, b, 8);
  // The first eight bytes are the sampling number, which has to grow from call to call although
  // nothing is ever touched.
  EXPECT_GT(sb, sa);
  for (int i = 8; i < 656; i++) ASSERT_EQ(b[i], 0) << "byte " << i;
  EXPECT_EQ(b[656], 0x55) << "one 656-byte state";
  EXPECT_EQ(hid_call(ov_sym::hid_GetTouchScreenStates, {ptr(a), 0}), 0u);
  // A null buffer gives no states instead of a crash.
  EXPECT_EQ(hid_call(ov_sym::hid_GetTouchScreenStates, {0, 1}), 0u);
}

// Arguments left out of a row are 0, and x0 is the expected return value.
struct FixedCase {
  const char *sym;
  u64 args[4];
  u64 x0;
};

// Runs without the HidWorld fixture, so these answers need no pads, no mode and no game_setup().
TEST(HidFixed, DevicesThePcLacksAnswerWithNothing) {
  // The handle is the id in the second byte plus the low byte of the type: 3 << 8 | 0x34 = 0x334.
  // A null id counts as 0, which leaves 0x34.
  u32 id = 3, type = 0x1234;
  // n and set start non-zero so that the checks at the end prove the calls cleared them.
  i32 n = 7;
  u32 set = 0xffffffff;
  // Small numbers such as 1 and 2 stand in for pointers in many rows, so those functions must
  // answer without reading or writing through their arguments.
  const FixedCase cases[] = {
      {"_ZN2vz3hid13GetTdmsHandleERKNS0_12DextraIdTypeERKNS0_8TdmsTypeE", {ptr(&id), ptr(&type)}, 0x334},
      {"_ZN2vz3hid13GetTdmsHandleERKNS0_12DextraIdTypeERKNS0_8TdmsTypeE", {0, ptr(&type)}, 0x34},
      {"_ZN2vz3hid15GetDmouseStatesEPiPNS0_11DmouseStateEiRKNS0_12DmouseHandleE", {ptr(&n), 0, 4, 0}, 0},
      {"_ZN2vz3hid16GetDmouseTypeSetEPNS0_13DmouseTypeSetERKNS0_12DmouseHandleE", {ptr(&set), 0}, 0},
      {"_ZN2vz3hid14InitializeTdmsEv", {}, 0},
      {"_ZN2vz3hid12FinalizeTdmsEv", {}, 0},
      {"_ZN2vz3hid9StartTdmsERKNS0_10TdmsHandleE", {1}, 0},
      {"_ZN2vz3hid8StopTdmsERKNS0_10TdmsHandleE", {1}, 0},
      {"_ZN2vz3hid13GetTdmsStatesEPiPNS0_9TdmsStateEiRKNS0_10TdmsHandleE", {1, 2, 3, 4}, 0},
      {"_ZN2vz3hid16InitializeDmouseEv", {}, 0},
      {"_ZN2vz3hid14FinalizeDmouseEv", {}, 0},
      {"_ZN2vz3hid16GetDmouseHandlesEPNS0_12DmouseHandleEi", {1, 2}, 0},
      {"_ZN2vz3hid19EnableDmousePointerERKNS0_12DmouseHandleEb", {1, 1}, 0},
      {"_ZN2vz3hid22SetDmousePointerRangesERKNS0_12DmouseHandleEPKNS0_18DmousePointerRangeEi", {1, 2, 3}, 0},
      {"_ZN2vz3hid24SetDmousePointerPositionERKNS0_12DmouseHandleEii", {1, 2, 3}, 0},
  };
  for (const FixedCase &c : cases)
    EXPECT_EQ(hid_call(c.sym, {c.args[0], c.args[1], c.args[2], c.args[3]}), c.x0) << c.sym;
  EXPECT_EQ(n, 0);
  EXPECT_EQ(set, 0u);
}

}  // namespace
