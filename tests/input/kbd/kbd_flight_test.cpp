// The flight recorder's F8 trigger reads the key the window's events hold: pressed with the
// window focused, a dump is due; held on, or pressed without focus, nothing more.
#include <cstdlib>

#include "core/diag/flight_int.h"
#include "input/input.h"
#include "input/input_kbd.h"
#include "tests/input/kbd/kbd_world.h"
#include "tests/support/child.h"

namespace {

class KbdFlight : public KbdWorld {
 protected:
  void SetUp() override {
    KbdWorld::SetUp();
    flight_test_reset();
    // The key as the program hands it to the recorder at start, among its sources.
    static const FlightSources sources = {nullptr, nullptr, nullptr, nullptr, input_flight_key};
    flight_set_sources(&sources);
    setenv("KZV_FLIGHT", "1", 1);
    setenv("KZV_FLIGHT_FRAMES", "64", 1);
    setenv("KZV_FLIGHT_THUMBS", "0", 1);
    setenv("KZV_FLIGHT_DIR", test_dir("kbd_flight").c_str(), 1);
    flight_init();
  }
  void TearDown() override {
    flight_test_reset();
    flight_set_sources(nullptr);
    for (const char *k : {"KZV_FLIGHT", "KZV_FLIGHT_FRAMES", "KZV_FLIGHT_THUMBS", "KZV_FLIGHT_DIR"}) unsetenv(k);
    KbdWorld::TearDown();
  }
  void present(u64 frame) { flight_frame(frame, frame * 16700000ull, 16700000ull, nullptr, nullptr); }
};

TEST_F(KbdFlight, F8PressWithFocusTriggersADump) {
  input_sdl_window(win);
  key(SDL_SCANCODE_F8, true);
  present(1);
  EXPECT_EQ(flight_test_dump_at(), 0u) << "no focus";
  key(SDL_SCANCODE_F8, false);
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  present(2);
  key(SDL_SCANCODE_F8, true);
  present(3);
  EXPECT_EQ(flight_test_dump_at(), 19u);
}

}  // namespace
