// The BlueZ back end against a stand-in org.bluez (fake_bluez.py) on a private bus: the
// adapter, advertisements, the handshake through real D-Bus calls and notification sockets,
// reports into the virtual pad and on to the motion fusion, two halves joined into one pad, the
// sticks' calibration fallback, rumble as vibration writes, and a disconnection.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/input_motion_int.h"
#include "input/input_players.h"
#include "input/input_players_int.h"
#include "tests/input/bt/bt_fake_backend.h"

namespace {

// KZV_SOURCE_DIR must be a string literal, since it is joined to the rest at compile time. The
// script is then found from any working directory.
const char *const kScript = KZV_SOURCE_DIR "/tests/input/bt/fake_bluez.py";

// The stand-in service as a child process: lines to its stdin, answers from its stdout.
class FakeBluez {
 public:
  // Starts the script and blocks until its first line, which must be "address " and the address of
  // its private bus. On false the destructor still closes and reaps whatever was opened.
  bool start(const std::vector<std::string> &args) {
    // Index 0 of a pipe is the reading end and index 1 the writing end: "to" feeds the child's
    // stdin, "from" carries its stdout back.
    int to[2], from[2];
    if (pipe(to) || pipe(from)) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      // The child must drop its copy of the writing end, or it would never see the end of its
      // input when the parent closes in_.
      close(to[1]);
      close(from[0]);
      // execv wants a list of char pointers that ends in null. They point into args, which stays
      // alive until the call replaces the process.
      std::vector<char *> argv = {(char *)"/usr/bin/python3", (char *)kScript};
      for (const std::string &a : args) argv.push_back((char *)a.c_str());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
      // the test process; the parent then reads end of file and start returns false.
      _exit(127);
    }
    close(to[0]);
    // With this end still open in the parent, a read from out_ would hang after the child's death
    // instead of ending.
    close(from[1]);
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
    std::string first = line();
    // rfind with position 0 tests for a prefix. "address " is 8 characters long, so the bus
    // address begins at index 8.
    if (first.rfind("address ", 0) != 0) return false;
    address_ = first.substr(8);
    return true;
  }
  ~FakeBluez() {
    if (in_) fclose(in_);  // the end of its input stops it
    if (out_) fclose(out_);
    if (pid_ > 0) {
      int status;
      // Has to follow the closing of in_: the child runs until its input ends, so waiting first
      // would block for good.
      waitpid(pid_, &status, 0);
    }
  }
  void send(const std::string &l) {
    fprintf(in_, "%s\n", l.c_str());
    // A stream on a pipe is fully buffered, so without the flush the line would stay here while
    // the test waits for its effect.
    fflush(in_);
  }
  // Blocks until the service has written a line and returns it without the newline. End of input,
  // or a service that was never started, gives an empty string.
  std::string line() {
    char buf[1 << 16];
    return out_ && fgets(buf, sizeof buf, out_) ? std::string(buf, strcspn(buf, "\n")) : std::string();
  }
  const std::string &address() const { return address_; }

 private:
  pid_t pid_ = -1;
  FILE *in_ = nullptr, *out_ = nullptr;
  std::string address_;
};

// Two lower-case digits for each byte and no separators, so byte i is at characters 2i and 2i + 1.
std::string hex(const Bytes &b) {
  std::string s;
  char t[3];
  for (uint8_t x : b) {
    snprintf(t, sizeof t, "%02x", x);
    s += t;
  }
  return s;
}

// Finds the text anywhere in the log; an expected text that ends in \n also pins the end of its
// line.
bool has(const std::string &log, const std::string &line) { return log.find(line) != std::string::npos; }

// Runs the Bluetooth code against a private bus for each test. The bus is chosen by an environment
// variable that belongs to the whole process, so the value found in SetUp is put back in TearDown.
class BtBluezTest : public C2World {
 protected:
  void SetUp() override {
    C2World::SetUp();
    const char *old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    had_bus_ = old != nullptr;
    if (old) old_bus_ = old;
    c2bt_test_reset();
    c2bt_test_set_backend(nullptr);
  }
  void TearDown() override {
    // The test's own FakeBluez has been destroyed by now, so this has to work with the service
    // already gone. The links and the bus connection go before the environment and the base
    // fixture.
    c2bt_test_reset();
    c2bt_bluez_test_shutdown();
    if (had_bus_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_bus_.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    C2World::TearDown();
  }
  // Call it before c2bt_test_open, which reaches the bus through the address in the environment.
  void start(FakeBluez &f, const std::vector<std::string> &args) {
    ASSERT_TRUE(f.start(args)) << "the stand-in service did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", f.address().c_str(), 1);
  }
  // Turns the loop until done() or 10 s.
  template <class Fn>
  static bool turn_until(Fn done) {
    // 10 s in nanoseconds. The condition is tested before the first turn, so one that already
    // holds costs no turn; the time limit is checked only between turns.
    uint64_t end = SDL_GetTicksNS() + 10000000000ull;
    while (!done()) {
      if (SDL_GetTicksNS() > end) return false;
      c2bt_test_turn();
    }
    return true;
  }
  // Keeps turning for the whole time, for tests that wait for a timer to run out or expect nothing
  // to happen.
  static bool turn_for(uint32_t ms) {
    uint64_t end = SDL_GetTicksNS() + (uint64_t)ms * 1000000;
    while (SDL_GetTicksNS() < end) c2bt_test_turn();
    return true;
  }

  // Connects the advertised controllers (n of them); the log of it.
  std::string connect(FakeBluez &f, int n = 1) {
    // GoogleTest allows one stderr capture at a time, so the caller must not have one running.
    testing::internal::CaptureStderr();
    bool on = c2bt_test_open(0);
    // Skips the 10 s wait when opening has already failed.
    bool linked = on && turn_until([n] { return c2bt_test_links() == n; });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(linked) << log;
    return log;
  }

  // The writes the controller saw, as [uuid, hex, type] triples.
  static std::vector<std::vector<std::string>> writes(FakeBluez &f) {
    f.send("writes");
    std::string json = f.line();
    std::vector<std::vector<std::string>> out;
    size_t stop = json.find("\"filter\"");
    // Picks the triples out of the JSON by hand: each one starts with a bracket and a quote, which
    // the outer list's own bracket does not match. The search ends at the "filter" key, so lists
    // after it are not taken for writes.
    for (size_t at = json.find("[\""); at != std::string::npos && at < stop; at = json.find("[\"", at + 1)) {
      std::string item = json.substr(at + 1, json.find(']', at) - at - 1);
      std::vector<std::string> fields;
      // Takes the quotes in pairs, resuming after each closing one: "u","0215","command" gives
      // three fields. The strings must not contain quotes or a closing bracket.
      for (size_t q = item.find('"'); q != std::string::npos; q = item.find('"', q + 1)) {
        size_t e = item.find('"', q + 1);
        fields.push_back(item.substr(q + 1, e - q - 1));
        q = e;
      }
      out.push_back(fields);
    }
    return out;
  }

  // The addresses of the memory reads among the writes, in order.
  static std::vector<uint32_t> reads(FakeBluez &f) {
    std::vector<uint32_t> out;
    // A memory read has 02 in byte 0 and 04 in byte 3, and its address in bytes 12 to 15, low byte
    // first; hence the 32 characters needed and the byte swap. The digits a8300100 are parsed as
    // 0xa8300100 and swapped to 0x130a8.
    for (const auto &e : writes(f))
      if (e[0] == kUuidCmd && e[1].size() >= 32 && e[1].rfind("02", 0) == 0 && e[1].substr(6, 2) == "04")
        out.push_back((uint32_t)__builtin_bswap32((uint32_t)strtoul(e[1].substr(24, 8).c_str(), nullptr, 16)));
    return out;
  }

  // Tells a variable that was unset from one that was set to an empty text, as the two are
  // restored differently.
  bool had_bus_ = false;
  std::string old_bus_;
};

}  // namespace

TEST_F(BtBluezTest, OffWithoutServiceOrAdapter) {
  {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kzv-bus", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c2bt_test_open(0));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "input: Corvel 2 controllers off: no BlueZ (the system bus cannot be reached)\n")) << log;
  }
  // No reset comes between the two attempts, so a failed open must leave things ready for another
  // try at a new address.
  FakeBluez f;
  start(f, {"--no-adapter"});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c2bt_test_open(0));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "input: Corvel 2 controllers off: no Bluetooth adapter\n")) << log;
}

TEST_F(BtBluezTest, ControllerInSyncPairsPlaysRumblesAndDisconnects) {
  FakeBluez f;
  start(f, {"--sync"});
  std::string log = connect(f);
  EXPECT_TRUE(has(log, "input: Corvel 2 controllers: looking for them (adapter AA:BB:CC:11:22:33)")) << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 controller C01122334455 (product 0x2069) in Sync, connecting\n")) << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 controller C01122334455: no connection parameters to ask for (BlueZ lets no "
                       "program ask for them)\n"))
      << log;
  EXPECT_TRUE(has(log, "input: Solidor 2 paired with this PC")) << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 controller C01122334455: report-rate descriptor written\n")) << log;
  EXPECT_TRUE(has(log, "input: Solidor 2 XKW10012345678 connected over Bluetooth\n")) << log;

  C2Pad *p = c2_pads();
  ASSERT_NE(p, nullptr);
  f.send("report " + hex(c2_report_bytes(100, C2_A | C2_PLUS, 2048, 2048, 2048, 2048)));
  // SDL's button state changes only in SDL_UpdateJoysticks, so the condition has to pump it on
  // each pass. A arrives on the east button, by its position.
  EXPECT_TRUE(turn_until([&] {
    SDL_UpdateJoysticks();
    return SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_EAST) &&
           SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_START);
  })) << "the report reached the virtual pad";
  // The game's read: the controller's pad is adopted as player 0, A on its east button.
  uint64_t b = 0;
  int32_t lx, ly, rx, ry;
  input_poll_player(0, &b, &lx, &ly, &rx, &ry);
  // Masks the two expected bits, so the comparison leaves the other actions out.
  EXPECT_EQ(b & (1ull << ACT_A | 1ull << ACT_PLUS), 1ull << ACT_A | 1ull << ACT_PLUS) << std::hex << b;
  EXPECT_EQ(input_pad_layout(), PAD_LAYOUT_VELTRIX);
  input_players_test_reset();

  p->rumble = 0xFFFFFFFFu;
  // Turning the loop here lets the full rumble go out before 0 replaces it.
  turn_for(60);
  p->rumble = 0;
  turn_for(300);  // time for many more ticks than the three silent packets need
  auto w = writes(f);
  int pairing = 0, vib = 0, silent = 0, rate = 0;
  for (const auto &e : w) {
    ASSERT_EQ(e.size(), 3u);
    if (e[0] == kUuidCmd) {
      EXPECT_EQ(e[2], "command") << "commands are written without response";
      // Adds 1 for a command whose first byte is 0x15, the ones used for pairing.
      pairing += e[1].rfind("15", 0) == 0;
    }
    if (e[0] == kUuidVib[1]) {
      EXPECT_EQ(e[2], "command");
      EXPECT_EQ(e[1].size(), 2 * C2_VIB_LEN);
      vib++;
      // Characters 4 to 13 are bytes 2 to 6 of the packet; the two bytes before them are left out
      // of the comparison.
      silent += e[1].substr(4, 10) == "8101101e00";  // both amplitudes 0
    }
    if (e[0] == "679d5510-5a24-4dee-9557-95df80486ecb") {
      EXPECT_EQ(e[1], "8500");
      rate++;
    }
  }
  EXPECT_EQ(pairing, 4) << "host, two key halves, done";
  EXPECT_EQ(rate, 1);
  // Only a lower bound, as the number of packets sent in 60 ms depends on timing. The count of
  // silent ones is exact: a fourth would mean that the sending never stops.
  EXPECT_GE(vib, 4) << "the rumble, then three silent packets";
  EXPECT_EQ(silent, 3) << "three silent packets after the rumble, then none";

  testing::internal::CaptureStderr();
  f.send("disconnect");
  bool dropped = turn_until([] { return c2bt_test_links() == 0; });
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dropped) << log;
  EXPECT_TRUE(has(log, "input: Solidor 2 disconnected\n")) << log;
  // The pad goes away with its last link.
  EXPECT_EQ(c2_pads(), nullptr);
}

TEST_F(BtBluezTest, WokeControllerWithNotificationsAsPropertyChanges) {
  FakeBluez f;
  // Without the notification sockets the reports have to arrive as property changes on the bus,
  // and must still reach the same pad.
  start(f, {"--no-acquire", "--pid", "0x2066"});
  std::string log = connect(f);
  EXPECT_TRUE(has(log, "input: Corvel 2 controller C01122334455 (product 0x2066) woke toward this PC, connecting\n"))
      << log;
  EXPECT_TRUE(has(log, "input: Tandrel 2 (R) XKW10012345678 connected over Bluetooth\n")) << log;
  // A controller that woke toward this PC is already bound to it, so no command starting with 0x15
  // may be sent.
  for (const auto &e : writes(f)) EXPECT_FALSE(e[0] == kUuidCmd && e[1].rfind("15", 0) == 0) << "no pairing";
  C2Pad *p = c2_pads();
  ASSERT_NE(p, nullptr);
  f.send("report " + hex(c2_report_bytes(100, C2_X, 2048, 2048, 2048, 2048)));
  EXPECT_TRUE(turn_until([&] {
    SDL_UpdateJoysticks();
    return SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_NORTH);
  })) << "the report reached the virtual pad";
}

TEST_F(BtBluezTest, ValuesFromAnotherClientOfTheBusAreIgnored) {
  FakeBluez f;
  start(f, {"--no-acquire"});
  connect(f);
  C2Pad *p = c2_pads();
  ASSERT_NE(p, nullptr);
  f.send("spoof " + hex(c2_report_bytes(100, C2_Y, 2048, 2048, 2048, 2048)));
  // Waits until the value is on the bus. Otherwise the check below could pass simply because
  // nothing had been sent yet.
  ASSERT_EQ(f.line(), "spoofed");
  turn_for(200);
  SDL_UpdateJoysticks();
  EXPECT_FALSE(SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_WEST));
  // The same report from the service itself must get through, which shows that the silence before
  // was not a dead connection.
  f.send("report " + hex(c2_report_bytes(100, C2_Y, 2048, 2048, 2048, 2048)));
  EXPECT_TRUE(turn_until([&] {
    SDL_UpdateJoysticks();
    return SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_WEST);
  })) << "BlueZ's own value arrives";
}

TEST_F(BtBluezTest, DisconnectionDuringTheHandshake) {
  FakeBluez f;
  start(f, {"--drop-after", "2"});
  testing::internal::CaptureStderr();
  bool on = c2bt_test_open(0);
  // The command it went away in waits out its 2 s; the ones after it fail at once.
  if (on) turn_for(3000);
  std::string log = testing::internal::GetCapturedStderr();
  // Asserted only after the capture has been collected: returning from the test with it still
  // running would keep swallowing stderr.
  ASSERT_TRUE(on) << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 controller C01122334455: it disconnected during the handshake\n")) << log;
  const std::string connecting = "(product 0x2069) woke toward this PC, connecting";
  size_t first = log.find(connecting);
  EXPECT_NE(first, std::string::npos) << log;
  // Searches from one character past the first match, so a second connection attempt within the 3
  // s would be found.
  EXPECT_EQ(log.find(connecting, first + 1), std::string::npos) << "held off while it keeps advertising";
  EXPECT_EQ(c2bt_test_links(), 0);
  EXPECT_EQ(c2_pads(), nullptr);
}

TEST_F(BtBluezTest, TandrelsJoinOnePadInEitherOrder) {
  struct Order {
    uint16_t first, second;
    const char *first_line, *second_line;
  };
  // The serial number ending in 8 belongs to the controller named first and the one ending in 9 to
  // the second, whichever half that is. Only the later one is reported as joining.
  const Order orders[] = {
      {C2_PID_TANDREL_L, C2_PID_TANDREL_R, "input: Tandrel 2 (L) XKW10012345678 connected over Bluetooth\n",
       "input: Tandrel 2 (R) XKW10012345679 connected over Bluetooth, with the Tandrel already there\n"},
      {C2_PID_TANDREL_R, C2_PID_TANDREL_L, "input: Tandrel 2 (R) XKW10012345678 connected over Bluetooth\n",
       "input: Tandrel 2 (L) XKW10012345679 connected over Bluetooth, with the Tandrel already there\n"},
  };
  for (const Order &o : orders) {
    SCOPED_TRACE(o.first_line);
    FakeBluez f;
    start(f, {"--pid", std::to_string(o.first), "--pid", std::to_string(o.second)});
    std::string log = connect(f, 2);
    EXPECT_TRUE(has(log, o.first_line)) << log;
    EXPECT_TRUE(has(log, o.second_line)) << log;
    C2Pad *p = c2_pads();
    ASSERT_NE(p, nullptr);
    // The second half must join the existing pad instead of adding another to the list.
    EXPECT_EQ(p->next, nullptr) << "one pad";
    EXPECT_NE(p->left, nullptr);
    EXPECT_NE(p->right, nullptr);
    // Each half's report reaches the one pad.
    f.send("report " + hex(c2_report_bytes(100, C2_X, 2048, 2048, 2048, 2048)) + " 0");
    // The number after the report picks the controller that sends it.
    f.send("report " + hex(c2_report_bytes(100, C2_UP, 2048, 2048, 2048, 2048)) + " 1");
    // Both buttons must be down at the same moment, so a report from one half may not clear what
    // the other half holds.
    EXPECT_TRUE(turn_until([&] {
      SDL_UpdateJoysticks();
      return SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_NORTH) &&
             SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_DPAD_UP);
    })) << "both halves' buttons on the one pad";

    testing::internal::CaptureStderr();
    f.send("disconnect");
    bool dropped = turn_until([] { return c2bt_test_links() == 0; });
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(dropped) << log;
    EXPECT_EQ(c2_pads(), nullptr);
    // The next round starts another service on a new bus, so the links and the bus connection have
    // to go here, as TearDown does after a whole test.
    c2bt_test_reset();
    c2bt_bluez_test_shutdown();
  }
}

TEST_F(BtBluezTest, StickCalibrationFallsBackWhenItsReadFailsOrIsBlank) {
  // A stick pushed 1000 counts right of 2048: the controller's own blocks have a range of 1000,
  // the fallback one of 1200.
  constexpr int16_t kFull = 32767, kFallback = 27306;
  struct Case {
    const char *mode;
    // The reads expected, in order. The factory block is asked for only when the user block gave
    // nothing usable, so "ok" ends one read earlier.
    std::vector<uint32_t> reads;
    // The report puts the stick at 3048, which is 1000 counts off centre. With a range of 1000
    // that is the full 32767; with 1200 it is 32767 * 1000 / 1200 = 27306.
    int16_t x;
    const char *line;  // or null
  };
  const Case cases[] = {
      {"ok", {C2_ADDR_INFO, C2_ADDR_MOTION_CAL, C2_ADDR_USER_STICK1}, kFull, nullptr},
      {"blank", {C2_ADDR_INFO, C2_ADDR_MOTION_CAL, C2_ADDR_USER_STICK1, C2_ADDR_FACTORY_STICK1}, kFull, nullptr},
      {"short",
       {C2_ADDR_INFO, C2_ADDR_MOTION_CAL, C2_ADDR_USER_STICK1, C2_ADDR_FACTORY_STICK1},
       kFallback,
       "input: Tandrel 2 (L): memory read at 0x130a8 answered 16 bytes for 11, ignored\n"},
      {"silent",
       {C2_ADDR_INFO, C2_ADDR_MOTION_CAL, C2_ADDR_USER_STICK1, C2_ADDR_FACTORY_STICK1},
       kFallback,
       "input: Tandrel 2 (L): command 0x02 timed out\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    FakeBluez f;
    start(f, {"--pid", std::to_string(C2_PID_TANDREL_L), "--stick-cal", c.mode});
    std::string log = connect(f);
    EXPECT_TRUE(has(log, "input: Tandrel 2 (L) XKW10012345678 connected over Bluetooth\n")) << log;
    if (c.line) EXPECT_TRUE(has(log, c.line)) << log;
    // Compares the whole list, so a read that failed or timed out must not be repeated either.
    EXPECT_EQ(reads(f), c.reads);
    C2Pad *p = c2_pads();
    ASSERT_NE(p, nullptr);
    f.send("report " + hex(c2_report_bytes(100, 0, 3048, 2048, 2048, 2048)));
    int16_t x = 0;
    EXPECT_TRUE(turn_until([&] {
      SDL_UpdateJoysticks();
      x = SDL_GetJoystickAxis((SDL_Joystick *)p->js, SDL_GAMEPAD_AXIS_LEFTX);
      // A centred stick reads 0, so the first other value shows that the report has arrived.
      return x != 0;
    })) << "the report reached the virtual pad";
    EXPECT_EQ(x, c.x);
    c2bt_test_reset();
    c2bt_bluez_test_shutdown();
  }
}

TEST_F(BtBluezTest, SensorValuesReachMotionRead) {
  motion_test_hooks(nullptr);
  motion_test_reset();
  motion_test_clear(motion_player(0));
  FakeBluez f;
  start(f, {});
  connect(f);
  C2Pad *p = c2_pads();
  ASSERT_NE(p, nullptr);
  // The players' scan adopts the controller's pad as player 0, which the motion round reads.
  input_players_test_scan_now();
  uint64_t b = 0;
  int32_t lx, ly, rx, ry;
  input_poll_player(0, &b, &lx, &ly, &rx, &ry);
  plat_mutex_lock(&input_lock);
  bool adopted = input_slot_pad(0) != nullptr;
  plat_mutex_unlock(&input_lock);
  // Checked after the unlock, because a failing ASSERT returns from the test and would leave
  // input_lock held.
  ASSERT_TRUE(adopted);

  // Each report alternates A and B so the test sees when it has arrived.
  const int16_t *raw = kC2FlatTurning;
  for (uint32_t i = 0; i < 6; i++) {
    f.send("report " + hex(c2_report_bytes(100 + 15 * i, i % 2 ? C2_B : C2_A, 2048, 2048, 2048, 2048, raw)));
    SDL_GamepadButton want = i % 2 ? SDL_GAMEPAD_BUTTON_SOUTH : SDL_GAMEPAD_BUTTON_EAST;
    ASSERT_TRUE(turn_until([&] {
      SDL_UpdateJoysticks();
      return SDL_GetJoystickButton((SDL_Joystick *)p->js, want);
    })) << "report " << i;
    // One round after each report that has arrived, so the fusion gets six rounds over the same
    // raw values.
    motion_round(SDL_GetTicksNS());
  }
  // Taken after the last round, so the read is not dated before the values it is based on.
  uint64_t now = SDL_GetTicksNS();
  MotionState s{};
  ASSERT_EQ(motion_read(motion_player(0), &s, 1, now), 1);
  c2_expect_flat_turning(s);

  // Player and motion state outlive the test, so they are cleared again for whichever test runs
  // next.
  input_players_test_reset();
  motion_test_reset();
  motion_test_clear(motion_player(0));
}
