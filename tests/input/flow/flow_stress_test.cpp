// Everything input does at once: eight players read, motion rounds run and are read, pads with
// sensors come and go, motors run, and the "corvel2" thread connects a controller over the fake
// back end whose reports keep coming. For the thread sanitizer; every loop is bounded.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <thread>
#include <vector>

#include "core/base/cfg.h"
#include "input/input_motion_int.h"
#include "tests/input/bt/bt_fake_backend.h"
#include "tests/input/players/players_world.h"

namespace {

constexpr uint64_t kAddr = 0x80;

// A gamepad with a gyroscope and an accelerometer whose samples come from SDL's updates on
// whichever thread runs them; the pad is found by its id, published once attached.
struct SensorPad {
  std::atomic<SDL_JoystickID> id{0};
  std::atomic<uint64_t> t{0};

  static void SDLCALL update(void *self) {
    SensorPad *p = static_cast<SensorPad *>(self);
    SDL_JoystickID id = p->id.load();
    SDL_Joystick *js = id ? SDL_GetJoystickFromID(id) : nullptr;
    if (!js) return;
    uint64_t t = p->t.fetch_add(4000000) + 4000000;
    static const float acc[3] = {0, 9.80665f, 0}, gyro[3] = {0.1f, 0.2f, 0.3f};
    bool gyro_turn = (t / 4000000) % 2 == 0;
    SDL_SendJoystickVirtualSensorData(js, gyro_turn ? SDL_SENSOR_GYRO : SDL_SENSOR_ACCEL, t,
                                      gyro_turn ? gyro : acc, 3);
  }

  bool attach() {
    static const SDL_VirtualJoystickSensorDesc kBoth[2] = {{SDL_SENSOR_GYRO, 250.0f},
                                                           {SDL_SENSOR_ACCEL, 250.0f}};
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.nsensors = 2;
    d.sensors = kBoth;
    d.name = "stress sensor pad";
    d.userdata = this;
    d.Update = update;
    d.Rumble = [](void *, Uint16, Uint16) { return true; };
    id.store(SDL_AttachVirtualJoystick(&d));
    return id.load() != 0;
  }
  void detach() {
    SDL_JoystickID was = id.exchange(0);
    if (was) SDL_DetachVirtualJoystick(was);
  }
};

bool sane_stick(int32_t v) { return v >= -STICK_MAX && v <= STICK_MAX; }

bool sane_motion(const MotionState &s) {
  for (float v : s.acc)
    if (!std::isfinite(v) || std::fabs(v) > 16) return false;
  for (float v : s.gyro)
    if (!std::isfinite(v) || std::fabs(v) > 100) return false;
  for (float v : s.dir)
    if (!std::isfinite(v) || std::fabs(v) > 1.001f) return false;
  return s.delta_ns >= 0;
}

class FlowStress : public PlayersWorld {
 protected:
  void SetUp() override {
    PlayersWorld::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_SENSOR)) << SDL_GetError();
    c2bt_test_reset();
    fake = FakeStack{};
    fake.controller(kAddr, C2_PID_SOLIDOR);
    c2bt_test_set_backend(&fake_backend_threaded);
    c2_test_set_clock(nullptr);
    motion_test_hooks(nullptr);
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    // Input's start brings the transport's thread up.
    cfg_set("KZV_CORVEL2", "1");
  }
  void TearDown() override {
    c2bt_test_stop();
    input_players_test_reset();
    c2bt_test_reset();
    c2bt_test_set_backend(nullptr);
    const char *key[] = {"KZV_CORVEL2"};
    cfg_reset(key, 1);
    motion_test_reset();
    for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
    PlayersWorld::TearDown();
  }
};

TEST_F(FlowStress, PlayersMotionPadsRumbleAndTheControllerThreadAtOnce) {
  std::atomic<int> bad{0}, producers{4}, motion_samples{0};
  std::atomic<bool> saw_controller{false}, reporting{true};
  auto busy = [&] { return producers.load() > 0; };
  testing::internal::CaptureStderr();
  poll(0);  // starts input and with it the "corvel2" thread
  ASSERT_TRUE(c2bt_test_thread_started());

  std::vector<std::thread> threads;
  for (int p = 0; p < INPUT_MAX_PLAYERS; p++)
    threads.emplace_back([&, p] {
      for (int i = 0; i < 300 || busy(); i++) {
        Read r = poll(p);
        if (r.b >> INPUT_ACTION_COUNT) bad++;
        for (int32_t v : {r.lx, r.ly, r.rx, r.ry})
          if (!sane_stick(v)) bad++;
        if (r.b) saw_controller = true;  // only the controller presses anything
        if (!(input_player_mask() & 1)) bad++;
        MotionState s[8];
        int n = motion_read(motion_player(p), s, 8, 0);
        if (n < 0 || n > 8) bad++;
        for (int k = 0; k < n; k++)
          if (!sane_motion(s[k])) bad++;
        motion_samples += n;
        if (i % 64 == 0) std::this_thread::yield();
      }
      SDL_CleanupTLS();  // SDL keeps an error text per thread that called it
    });

  // Motion rounds, as the motion thread runs them.
  threads.emplace_back([&] {
    uint64_t now = 1000000000;
    for (int i = 0; i < 1500; i++) {
      motion_round(now += MOTION_PERIOD_NS);
      if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    producers--;
    SDL_CleanupTLS();
  });

  // Pads with sensors plugged and unplugged, the pad list scanned again each time.
  threads.emplace_back([&] {
    std::deque<SensorPad> pads;  // kept to the end: SDL may still be updating a detached one
    std::vector<SensorPad *> in;
    for (int i = 0; i < 60; i++) {
      if (in.size() < 6 && i % 3 != 2) {
        SensorPad &p = pads.emplace_back();
        if (p.attach()) in.push_back(&p);
      } else if (!in.empty()) {
        size_t k = (size_t)i % in.size();
        in[k]->detach();
        in.erase(in.begin() + (long)k);
      }
      rescan();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    for (SensorPad *p : in) p->detach();
    producers--;
    SDL_CleanupTLS();
  });

  threads.emplace_back([&] {
    // Until the controller stops reporting, so that it rumbles once connected.
    for (int i = 0; i < 600 || reporting; i++) {
      input_rumble(i % 9, (uint16_t)(i * 100), 30000, 20);
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    input_rumble(0, 0, 0, 0);
    producers--;
    SDL_CleanupTLS();
  });

  // The controller advertises until connected and sends reports throughout: A held, the sticks
  // swept past both ends of their range.
  threads.emplace_back([&] {
    Bytes adv = advert_bytes(C2_PID_SOLIDOR, fake.host);
    for (int i = 0; i < 3000 && (i < 400 || !saw_controller); i++) {
      if (i % 10 == 0) c2bt_post_advert(kAddr, C2_COMPANY, adv.data(), adv.size());
      int sweep = (i * 37) % 4096;
      const int16_t raw[6] = {(int16_t)(i % 200), 0, 4096, (int16_t)i, 0, 0};
      Bytes r = c2_report_bytes(100 + 15 * (uint32_t)i, C2_A, sweep, 4095 - sweep, 4095 - sweep,
                                sweep, raw);
      // The first link is 1 after a reset; values for a link not yet connected find nothing.
      c2bt_post_value(1, 1, r.data(), r.size(), corvel2_now_ns());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reporting = false;
    producers--;
    SDL_CleanupTLS();
  });

  for (std::thread &t : threads) t.join();
  c2bt_test_stop();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(saw_controller.load()) << "the controller's buttons reached a player\n" << log;
  EXPECT_EQ(c2bt_test_links(), 1) << log;
  EXPECT_FALSE(fake.devs[kAddr].vib.empty()) << "rumble reached the controller";
  EXPECT_GT(motion_samples.load(), 0);
}

}  // namespace
