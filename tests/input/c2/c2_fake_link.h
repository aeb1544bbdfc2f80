// A controller link that answers commands from a table, on a clock that only the pumping moves.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "input/input_c2_int.h"

using Bytes = std::vector<uint8_t>;

// An accepted answer to cmd: 8 bytes, or more when padded.
Bytes c2_ok(uint8_t cmd, size_t n = 8);
// An accepted answer to a memory read of data.size() bytes.
Bytes c2_mem_reply(const Bytes &data);
// The 64-byte identity block of a controller.
Bytes c2_identity(uint16_t pid, uint16_t vid = C2_VID, const char *serial = "XKW10012345678");
// An 11-byte stick calibration block.
Bytes c2_stick_block(int cx, int cy, int up_x, int up_y, int down_x, int down_y);
// An input report of n bytes (64 by default).
Bytes c2_report_bytes(uint32_t clock_ms, uint32_t buttons, int lx, int ly, int rx, int ry,
                      const int16_t raw[6] = nullptr, size_t n = 64);

struct C2Link {
  // Answers by (command, subcommand, memory address or 0); a missing entry is not answered.
  std::map<std::tuple<uint8_t, uint8_t, uint32_t>, Bytes> answers;
  std::vector<Bytes> frames;  // every command frame written
  std::vector<Bytes> vib;     // every vibration packet written
  int write_ok = 1, start_ok = 1, links_logged = 0;
  C2Session *s = nullptr;
  Bytes pending;
  bool has_pending = false;

  // A controller of product pid whose every step answers.
  void answer_all(uint16_t pid);
  // The memory addresses read, in order.
  std::vector<uint32_t> reads() const;
  // The payloads of the frames with this command and subcommand.
  std::vector<Bytes> payloads(uint8_t cmd, uint8_t sub) const;
};

extern const C2LinkOps c2_fake_ops;
extern uint64_t c2_fake_now;  // ns

// A session on link, with the fake clock installed, handshaken; 1 on success.
int c2_fake_connect(C2Link &link, uint16_t pid, int use, C2Session **out);

// SDL's joystick, gamepad and sensor subsystems around each test, and the sessions it opened,
// closed at its end: every pad must have left with its last session.
class C2World : public testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
  }
  void TearDown() override {
    for (C2Session *s : sessions) corvel2_close(s);
    EXPECT_EQ(c2_pads(), nullptr) << "every pad leaves with its last session";
    c2_test_set_clock(nullptr);
    SDL_Quit();
  }
  std::vector<C2Session *> sessions;
};
