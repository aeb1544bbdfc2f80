// A Bluetooth stack that answers the transport from a table: devices by address, each with its
// characteristics and the controller's answers to commands, on a clock that only waiting moves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "input/input_motion.h"
#include "input/input_c2_bt_int.h"
#include "tests/input/bt/bt_adverts.h"
#include "tests/input/c2/c2_fake_link.h"

extern const char *const kUuidCmd, *const kUuidRsp, *const kUuidInput, *const kUuidVib[3];

struct FakeDev {
  std::vector<std::string> chars;  // characteristic UUIDs in the device's order
  // Answers by (command, subcommand, memory address or 0), as the protocol's fake link keeps them.
  std::map<std::tuple<uint8_t, uint8_t, uint32_t>, Bytes> answers;
  bool open_ok = true, services_ok = true, reply_sub_ok = true, input_sub_ok = true;
  int desc = BT_DESC_WRITTEN;
  int gone_after = -1;  // a disconnection follows this many command writes
  // What the transport did.
  int opens = 0, closes = 0, link = 0;
  std::vector<Bytes> frames, vib;
};

struct FakeStack {
  const char *open_why = nullptr, *scan_why = nullptr;
  uint8_t host[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::map<uint64_t, FakeDev> devs;
  int opens = 0;
  // A controller of product pid answering every step, with the four roles' characteristics.
  FakeDev &controller(uint64_t addr, uint16_t pid);
};

extern FakeStack fake;
extern uint64_t fake_now;  // ns
// The table back end; with its clock (wait moves it) or, for the thread, with SDL's clock and
// the core's own waiting.
extern const BtBackend fake_backend, fake_backend_threaded;

// A controller lying flat and turning about the vertical at 5930 counts (close to one turn a
// second): its raw sensor values, and the six-axis sample they must become.
inline constexpr int16_t kC2FlatTurning[6] = {0, 0, 4096, 0, 0, 5930};
inline void c2_expect_flat_turning(const MotionState &s) {
  EXPECT_NEAR(s.acc[0], 0, 1e-4);
  EXPECT_NEAR(s.acc[1], 0, 1e-4);
  EXPECT_NEAR(s.acc[2], -1, 1e-4);
  EXPECT_NEAR(s.gyro[0], 0, 1e-4);
  EXPECT_NEAR(s.gyro[1], 0, 1e-4);
  EXPECT_NEAR(s.gyro[2], 5930 * 0.0010594148 / (2 * 3.14159265), 1e-4);
}
