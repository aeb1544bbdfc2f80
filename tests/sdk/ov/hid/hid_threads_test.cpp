// Game threads read controller states, sensors and motors while another thread swaps,
// disconnects, answers the applet and forbids vibration (run under ThreadSanitizer too).
#include <cstring>
#include <thread>

#include "input/input_motion.h"
#include "tests/sdk/ov/hid/hid_world.h"

namespace {

using HidThreads = HidWorld;

TEST_F(HidThreads, ReadsRaceWithChangesOfTheMap) {
  plug();
  plug();
  rescan();
  game_setup();
  constexpr int kReaders = 3, kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};

  // Each round swaps, disconnects id 1 and lets the applet bring it back, so the map keeps
  // changing instead of settling with id 1 gone.
  std::thread changer([&] {
    u32 a = 0, b = 1;
    u8 arg[2] = {2, 4};
    for (int i = 0; !stop.load(); i++) {
      hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&a), ptr(&b)});
      hid_call(ov_sym::hid_DisconnectDextra, {ptr(&b)});
      hid_call(ov_sym::hid_ShowControllerSupport, {0, ptr(arg)});
      hid_call(ov_sym::hid_PermitVibration, {(u64)(i & 1)});
      advance_ms(3);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; r++) {
    readers.emplace_back([&, r] {
      int64_t last = 0;
      // Readers 0 and 2 share id 0 while reader 1 has id 1, whose sensor is 0x20103 and motor
      // 0x103.
      u32 id = r % 2, sensor = 0x20003 | id << 8, motor = 0x3 | id << 8;
      for (int i = 0; i < kRounds; i++) {
        DextraRead s{};
        hid_call(ov_sym::hid_GetDextraStates_FullKey, {ptr(&s), 1, ptr(&id)});
        // Numbers must rise within a thread. Connected or not are both fine, as a disconnect can
        // fall between any two calls.
        if (s.sampling <= last || s.attributes > 1) bad++;
        last = s.sampling;
        u32 style = (u32)hid_call(ov_sym::hid_GetDextraStyleSet, {ptr(&id)});
        if (style > 1) bad++;
        MotionState m[4];
        i32 n = 0;
        hid_call(ov_sym::hid_StartSixAxisSensor, {ptr(&sensor)});
        hid_call(ov_sym::hid_GetSixAxisSensorStates, {ptr(&n), ptr(m), 4, ptr(&sensor)});
        // The count is 4 whether the sensor reads live or at rest.
        if (n != 4) bad++;
        const HidVibration v = {(float)(i % 3) / 2, 160, 0.5f, 320};
        hid_call(ov_sym::hid_SendVibrationValue, {ptr(&motor), ptr(&v)});
        HidVibration back;
        hid_call(ov_sym::hid_GetActualVibrationValue, {ptr(&back), ptr(&motor)});
      }
    });
  }
  // The readers are joined before the changer is told to stop, so changes go on for as long as
  // anyone reads.
  for (std::thread &t : readers) t.join();
  stop = true;
  changer.join();
  EXPECT_EQ(bad.load(), 0);

  // Every answer took its own sampling number.
  u32 id = 0;
  DextraRead s{};
  hid_call(ov_sym::hid_GetDextraStates_FullKey, {ptr(&s), 1, ptr(&id)});
  // Three readers with 300 reads each took 900 numbers, so this read gets 901; a lost or doubled
  // number would shift it.
  EXPECT_EQ(s.sampling, kReaders * kRounds + 1);
}

}  // namespace
