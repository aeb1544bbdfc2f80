// Eight players read while pads come and go and motors run: for the thread sanitizer.
#include <thread>
#include <vector>

#include "tests/input/players/players_world.h"

namespace {

using Stress = PlayersWorld;

// Each thread breaks into a different entry point at once; the only value checked is the bad
// counter, which any reader can raise, so a wrong read shows up as one failure at the end.
TEST_F(Stress, ReadersPluggingAndRumbleAtOnce) {
  std::atomic<int> bad{0};
  std::atomic<bool> plugging{true};  // everyone else runs until the pads stop coming and going
  std::vector<std::thread> readers;
  for (int p = 0; p < INPUT_MAX_PLAYERS; p++)
    readers.emplace_back([&, p] {
      for (int i = 0; i < 400 || plugging; i++) {
        Read r = poll(p);
        // Any bit at or above INPUT_ACTION_COUNT belongs to no action.
        if (r.b >> INPUT_ACTION_COUNT) bad++;
        for (int32_t v : {r.lx, r.ly, r.rx, r.ry})
          if (v < -STICK_MAX || v > STICK_MAX) bad++;
        // Player 0 must stay in the mask even while no pad is attached.
        if (!(input_player_mask() & 1)) bad++;
        input_last_device();
        input_pad_layout();
      }
      SDL_CleanupTLS();  // SDL keeps an error text per thread that called it
    });
  std::thread plugger([&] {
    std::vector<std::pair<SDL_JoystickID, SDL_Joystick *>> mine;
    for (int i = 0; i < 60; i++) {
      // Two steps of three attach and the third detaches, so the count climbs slowly; at 10 pads,
      // more than there are players, every step detaches.
      if (mine.size() < 10 && (i % 3 != 2)) {
        SDL_VirtualJoystickDesc d;
        SDL_INIT_INTERFACE(&d);
        d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        d.naxes = SDL_GAMEPAD_AXIS_COUNT;
        d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        d.name = "stress pad";
        d.Rumble = [](void *, Uint16, Uint16) { return true; };
        SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
        SDL_Joystick *js = id ? SDL_OpenJoystick(id) : nullptr;
        if (js) {
          SDL_SetJoystickVirtualButton(js, i % 15, true);
          // i * 997 wraps in the cast from i = 33 on (32901 becomes -32635), so the sticks get
          // both signs.
          SDL_SetJoystickVirtualAxis(js, i % 4, (Sint16)(i * 997));
          mine.emplace_back(id, js);
        }
      } else if (!mine.empty()) {
        // The pair is copied out before the erase, so id and js stay valid for the two calls after
        // it.
        auto [id, js] = mine[(size_t)i % mine.size()];
        mine.erase(mine.begin() + (long)((size_t)i % mine.size()));
        SDL_CloseJoystick(js);
        SDL_DetachVirtualJoystick(id);
      }
      rescan();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto [id, js] : mine) {
      SDL_CloseJoystick(js);
      SDL_DetachVirtualJoystick(id);
    }
    // The other loops end only after this, once the last pad is gone.
    plugging = false;
    SDL_CleanupTLS();
  });
  std::thread rumbler([&] {
    // i % 9 also asks for player 8, one past the last player.
    for (int i = 0; i < 400 || plugging; i++) input_rumble(i % 9, (uint16_t)(i * 100), 30000, 20);
    SDL_CleanupTLS();
  });
  std::thread gates([&] {
    for (int i = 0; i < 100 || plugging; i++) {
      input_menu(i & 1);
      input_block(i % 3 == 0);
      input_cursor_allowed();
    }
    // Both gates end at 0, whatever step the loop stopped on.
    input_menu(0);
    input_block(0);
  });
  plugger.join();
  rumbler.join();
  gates.join();
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
