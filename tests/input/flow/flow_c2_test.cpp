// The console's controllers from the transport's back end to what the game reads: their reports
// reach the players and the motion fusion, rumble goes back as vibration packets.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base/cfg.h"
#include "input/input_motion_int.h"
#include "tests/input/bt/bt_fake_backend.h"
#include "tests/input/players/players_world.h"

namespace {

constexpr uint64_t kAddr = 0xA1B2C3D4E5F6, kMs = 1000000;
uint64_t fake_clock(void) { return fake_now; }

// A gamepad as player 1, then a controller connected over the fake back end, its pad adopted by
// the players' scan as player 2. The transport runs turn by turn on the test's thread.
class C2Flow : public PlayersWorld {
 protected:
  void SetUp() override {
    PlayersWorld::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_SENSOR)) << SDL_GetError();
    c2bt_test_reset();
    fake = FakeStack{};
    c2bt_test_set_backend(&fake_backend);
    c2_test_set_clock(fake_clock);
    motion_test_hooks(nullptr);
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    ASSERT_TRUE(c2bt_test_open(0));
  }
  void TearDown() override {
    input_players_test_reset();
    testing::internal::CaptureStderr();
    c2bt_test_reset();
    testing::internal::GetCapturedStderr();
    c2bt_test_set_backend(nullptr);
    c2_test_set_clock(nullptr);
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    PlayersWorld::TearDown();
  }

  // The controller of product pid, bound to this PC, connected; the pad list scanned again.
  FakeDev &connect(uint16_t pid) {
    FakeDev &d = fake.controller(kAddr, pid);
    Bytes adv = advert_bytes(pid, fake.host);
    c2bt_post_advert(kAddr, C2_COMPANY, adv.data(), adv.size());
    testing::internal::CaptureStderr();
    turns(1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c2bt_test_links(), 1) << log;
    rescan();
    poll(0);
    return d;
  }
  static void turns(int n) {
    for (int i = 0; i < n; i++) c2bt_test_turn();
  }
  // One input report as the controller notifies it, handled by the transport.
  void report(const FakeDev &d, uint32_t buttons, int lx, int ly, int rx, int ry,
              const int16_t raw[6] = nullptr) {
    Bytes r = c2_report_bytes(clock_ms += 15, buttons, lx, ly, rx, ry, raw);
    c2bt_post_value(d.link, 1, r.data(), r.size(), corvel2_now_ns());
    turns(1);
  }

  std::string log;
  uint32_t clock_ms = 0;
};

TEST_F(C2Flow, ReportsReachTheGameAndDisconnectionEmptiesTheSlot) {
  // The automatic layout must see the controller's east button as A.
  cfg_set("KZV_PAD_LAYOUT", "auto");
  plug();
  rescan();
  poll(0);
  ASSERT_EQ(input_player_mask(), 0x1u);
  FakeDev &d = connect(C2_PID_SOLIDOR);
  EXPECT_EQ(input_player_mask(), 0x3u) << "the controller's pad is player 2";

  // The sticks' calibration centres them at (2000, 2100) with a range of 1000.
  report(d, C2_A | C2_ZR, 3000, 2100, 2000, 3100);
  Read r = poll(1);
  EXPECT_TRUE(r.b & 1ull << ACT_A) << std::hex << r.b;
  EXPECT_TRUE(r.b & 1ull << ACT_ZR) << std::hex << r.b;
  EXPECT_EQ(r.lx, STICK_MAX);
  EXPECT_EQ(r.ly, 0);
  EXPECT_EQ(r.rx, 0);
  EXPECT_EQ(r.ry, STICK_MAX) << "the right stick up";
  EXPECT_EQ(poll(0).b, 0u) << "player 1 reads only its own pad";

  report(d, 0, 2000, 2100, 2000, 2100);
  r = poll(1);
  EXPECT_EQ(r.b, 0u);
  EXPECT_EQ(r.lx, 0);
  EXPECT_EQ(r.ry, 0);

  testing::internal::CaptureStderr();
  c2bt_post_gone(d.link);
  turns(1);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c2bt_test_links(), 0) << log;
  rescan();
  EXPECT_EQ(poll(1).b, 0u);
  EXPECT_EQ(input_player_mask(), 0x1u) << "player 2's slot is empty";
  const char *key[] = {"KZV_PAD_LAYOUT"};
  cfg_reset(key, 1);
}

TEST_F(C2Flow, SensorsReachMotionReadInTheConsoleFrame) {
  FakeDev &d = connect(C2_PID_SOLIDOR);
  poll(0);
  const int16_t *raw = kC2FlatTurning;
  uint64_t now = 1000 * kMs;
  for (int i = 0; i < 6; i++) {
    report(d, 0, 2000, 2100, 2000, 2100, raw);
    motion_round(now += 4 * kMs);
  }
  MotionState s{};
  ASSERT_EQ(motion_read(motion_player(0), &s, 1, now), 1);
  c2_expect_flat_turning(s);
}

TEST_F(C2Flow, RumbleReachesTheControllerAsVibrationPackets) {
  FakeDev &d = connect(C2_PID_SOLIDOR);
  poll(0);
  turns(10);
  EXPECT_TRUE(d.vib.empty()) << "nothing to send before any rumble";
  EXPECT_EQ(input_rumble(0, 0x8000, 0x4000, 500), 1);
  turns(10);
  ASSERT_FALSE(d.vib.empty());
  for (const Bytes &p : d.vib) EXPECT_EQ(p.size(), (size_t)C2_VIB_LEN);
  size_t loud = d.vib.size();
  EXPECT_EQ(input_rumble(0, 0, 0, 0), 1);
  turns(20);
  size_t quiet = d.vib.size();
  EXPECT_GT(quiet, loud) << "the stop is sent";
  turns(20);
  EXPECT_EQ(d.vib.size(), quiet) << "then the controller is left alone";
}

}  // namespace
