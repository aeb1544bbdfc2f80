// The controller sequence the services self-test walks, docked and handheld, with two virtual
// gamepads: every answer it checks.
#include <cstring>

#include "core/base/cfg.h"
#include "input/input_motion.h"
#include "tests/sdk/ov/hid/hid_world.h"

namespace {

// The parameter is the mode: true runs the sequence handheld, false docked.
class HidSelfTestRows : public HidWorld, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HidWorld::SetUp();
    cfg_set("KZV_VIRTUAL_PADS", "2");
    handheld(GetParam());
  }
};

// Compares whole records bit for bit, so sampling number, times and attributes must be zero too.
// At rest means -1 on the z axis and the identity matrix as direction.
bool at_rest(const MotionState &s) {
  MotionState r{};
  r.acc[2] = -1;
  r.dir[0] = r.dir[4] = r.dir[8] = 1;
  return memcmp(&s, &r, sizeof r) == 0;
}

TEST_P(HidSelfTestRows, AnswerAsTheSelfTestExpects) {
  const bool hh = GetParam();
  // p1 is the id that player 1 has in this mode and other the id it would have in the other mode,
  // which must answer as no controller.
  u32 p1 = hh ? 0x20 : 0, other = hh ? 0 : 0x20, style = hh ? 2 : 1, one = 1;
  game_setup();
  EXPECT_EQ(style_set(p1), style);
  EXPECT_EQ(style_set(other), 0u);

  // The order matters: index 0 is full-key and index 1 handheld, which the attribute check in the
  // loop and the later uses of rows[0] rely on.
  const char *const rows[] = {ov_sym::hid_GetDextraStates_FullKey, ov_sym::hid_GetDextraStates_Handheld,
                              ov_sym::hid_GetDextraStates_TandrelDual, ov_sym::hid_GetDextraStates_TandrelLeft,
                              ov_sym::hid_GetDextraStates_TandrelRight};
  int connected = 0;
  for (int i = 0; i < 5; i++) {
    DextraRead s;
    // Filled with a pattern so that a field the call fails to write doesn't pass for zero.
    memset(&s, 0x55, sizeof s);
    EXPECT_EQ(hid_call(rows[i], {ptr(&s), 1, ptr(&p1)}), 1u);
    EXPECT_EQ(s.attributes & 1, (u32)(i == (hh ? 1 : 0)));
    EXPECT_EQ(s.buttons, 0u);
    connected += s.attributes & 1;
  }
  EXPECT_EQ(connected, 1);
  DextraRead s;
  EXPECT_EQ(hid_call(rows[0], {ptr(&s), 0, ptr(&p1)}), 0u);

  hid_call(ov_sym::hid_SetDextraTandrelHoldType, {1});
  // Bits 0 and 1 are the two virtual pads. In handheld mode the second player exists, yet id 1
  // stays unconnected until the applet answers.
  EXPECT_EQ(input_player_mask(), 3u);
  EXPECT_EQ(style_set(1), hh ? 0u : 1u);

  // The argument starts with the minimum and maximum number of players. Three are more than the
  // two present, so the call returns 0 but reports a player count of 0.
  u8 res[8], arg[2] = {3, 4};
  memset(res, 0x55, sizeof res);
  EXPECT_EQ(hid_call(ov_sym::hid_ShowControllerSupport, {ptr(res), ptr(arg)}), 0u);
  EXPECT_EQ(res[0], 0);
  arg[0] = 2;
  EXPECT_EQ(hid_call(ov_sym::hid_ShowControllerSupport, {ptr(res), ptr(arg)}), 0u);
  // The result holds the player count in byte 0 and the selected id as a u32 at byte 4.
  u32 selected;
  memcpy(&selected, res + 4, 4);
  EXPECT_EQ(res[0], 2);
  EXPECT_EQ(selected, 0u);
  // With two players the ids are 0 and 1 in both modes, so id 1 now answers full-key even when the
  // test began handheld.
  EXPECT_EQ(style_set(1), 1u);
  EXPECT_EQ(hid_call(rows[0], {ptr(&s), 1, ptr(&one)}), 1u);
  EXPECT_EQ(s.attributes, 1u);
  // A single player gets the id of the mode back, 0x20 when handheld, and the steps below need p1
  // to be connected again.
  arg[0] = arg[1] = 1;
  EXPECT_EQ(hid_call(ov_sym::hid_ShowControllerSupport, {ptr(res), ptr(arg)}), 0u);
  memcpy(&selected, res + 4, 4);
  EXPECT_EQ(res[0], 1);
  EXPECT_EQ(selected, p1);

  // A handle has the type in its low byte, the id above it and the position from bit 16. Docked
  // this gives 0x3 and 0x10003 for the motors and 0x20003 for the sensor; handheld it gives
  // 0x2004, 0x12004 and 0x22004.
  u32 vib[2] = {0, 0}, six[2] = {0, 0}, pair[2] = {0, 0}, id0 = 0;
  EXPECT_EQ(hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(vib), 2, ptr(&p1), style}), 2u);
  EXPECT_EQ(vib[0], (p1 << 8) + (hh ? 4 : 3));
  EXPECT_EQ(vib[1], vib[0] + 0x10000);
  EXPECT_EQ(hid_call(ov_sym::hid_GetSixAxisSensorHandles, {ptr(six), 2, ptr(&p1), style}), 1u);
  EXPECT_EQ(six[0], vib[0] + 0x20000);
  // Handles follow from id and style alone, so id 0 gets them for a style it isn't connected with.
  // They serve below as handles without a device.
  EXPECT_EQ(hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(pair), 2, ptr(&id0), 4}), 2u);
  EXPECT_EQ(pair[0], 0x5u);
  EXPECT_EQ(pair[1], 0x10005u);

  // Rumble off hands out no handles and leaves the buffer alone, whereas motion off still gives
  // the same sensor handle.
  cfg_set("KZV_RUMBLE", "0");
  u32 dead[2] = {0xdead, 0xdead};
  EXPECT_EQ(hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(dead), 2, ptr(&p1), style}), 0u);
  EXPECT_EQ(dead[0], 0xdeadu);
  cfg_set("KZV_MOTION", "0");
  u32 six2 = 0;
  EXPECT_EQ(hid_call(ov_sym::hid_GetSixAxisSensorHandles, {ptr(&six2), 2, ptr(&p1), style}), 1u);
  EXPECT_EQ(six2, six[0]);
  cfg_set("KZV_RUMBLE", "1");
  cfg_set("KZV_MOTION", "1");

  for (u32 &h : vib) EXPECT_EQ(hid_call(ov_sym::hid_InitializeVibrationDevice, {ptr(&h)}), 0u);
  // The amplitudes are zero and the frequencies differ, so the values can be told apart when read
  // back without asking for any rumble.
  const HidVibration a = {0, 100, 0, 400}, b = {0, 150, 0, 300};
  HidVibration got;
  EXPECT_EQ(hid_call(ov_sym::hid_SendVibrationValue, {ptr(&vib[0]), ptr(&a)}), 0u);
  EXPECT_EQ(hid_call(ov_sym::hid_GetActualVibrationValue, {ptr(&got), ptr(&vib[0])}), 0u);
  EXPECT_EQ(memcmp(&got, &a, sizeof a), 0);
  const HidVibration both[2] = {a, b};
  EXPECT_EQ(hid_call(ov_sym::hid_SendVibrationValues, {ptr(vib), ptr(both), 2}), 0u);
  EXPECT_EQ(hid_call(ov_sym::hid_GetActualVibrationValue, {ptr(&got), ptr(&vib[1])}), 0u);
  EXPECT_EQ(memcmp(&got, &b, sizeof b), 0);
  u32 info[2] = {9, 9};
  EXPECT_EQ(hid_call(ov_sym::hid_GetVibrationDeviceInfo, {ptr(info), ptr(&vib[1])}), 0u);
  EXPECT_EQ(info[0], 1u);
  EXPECT_EQ(info[1], 2u);
  u8 mounted = 9;
  EXPECT_EQ(hid_call(ov_sym::hid_IsVibrationDeviceMounted, {ptr(&mounted), ptr(&vib[0])}), 0u);
  EXPECT_EQ(mounted, 1);
  // A handle the connected controller lacks is no error: the call returns 0 and reports it as not
  // mounted.
  EXPECT_EQ(hid_call(ov_sym::hid_IsVibrationDeviceMounted, {ptr(&mounted), ptr(&pair[0])}), 0u);
  EXPECT_EQ(mounted, 0);
  u8 permitted = 9;
  EXPECT_EQ(hid_call(ov_sym::hid_PermitVibration, {1}), 0u);
  EXPECT_EQ(hid_call(ov_sym::hid_IsVibrationPermitted, {ptr(&permitted)}), 0u);
  EXPECT_EQ(permitted, 1);

  // The last state is a guard behind the 16 that are asked for.
  MotionState st[17];
  memset(st, 0xa5, sizeof st);
  i32 n = 0;
  EXPECT_EQ(hid_call(ov_sym::hid_StartSixAxisSensor, {ptr(&six[0])}), 0u);
  EXPECT_EQ(hid_call(ov_sym::hid_StopSixAxisSensor, {ptr(&six[0])}), 0u);
  EXPECT_EQ(hid_call(ov_sym::hid_GetSixAxisSensorStates, {ptr(&n), ptr(st), 16, ptr(&six[0])}), 0u);
  EXPECT_EQ(n, 16);
  for (int i = 0; i < 16; i++) EXPECT_TRUE(at_rest(st[i])) << i;
  EXPECT_EQ(reinterpret_cast<const u8 *>(&st[16])[95], 0xa5);
  MotionState foreign;
  memset(&foreign, 0x55, sizeof foreign);
  // For a controller that isn't connected the state is still written in full, at rest.
  EXPECT_EQ(hid_call(ov_sym::hid_GetSixAxisSensorState, {ptr(&foreign), ptr(&pair[0])}), 0u);
  EXPECT_TRUE(at_rest(foreign));

  u32 z = 0;
  // Two swaps of the same pair cancel out, so player 1 must be back on its id.
  hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&z), ptr(&one)});
  hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&z), ptr(&one)});
  EXPECT_EQ(style_set(p1), style);
  hid_call(ov_sym::hid_DisconnectDextra, {ptr(&p1)});
  EXPECT_EQ(style_set(p1), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, HidSelfTestRows, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Handheld" : "Docked"; });

}  // namespace
