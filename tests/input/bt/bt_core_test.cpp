// The transport's core over a table back end: advertisements, the pending and failed lists, the
// connection sequence, the handshake through the queue, reports and disconnections.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base/cfg.h"
#include "tests/input/bt/bt_fake_backend.h"

namespace {

// Runs the transport through whole connections without a radio and, except where its thread is
// started, without real time passing. A test registers a controller in fake, posts an
// advertisement and calls turns; the core then works through its queue, calls the fake back end
// and waits on fake_now. The outcome is read from the captured stderr, the counters in FakeDev and
// the list at c2_pads. The thread tests swap in the real clock and the back end that has no wait
// function, and look at what the fake recorded only after c2bt_test_stop.
const uint8_t kOtherHost[6] = {1, 2, 3, 4, 5, 6};
constexpr uint64_t kMs = 1000000;

// f_wait moves fake_now forward, so a timeout in the core runs out at once in real time.
uint64_t fake_clock(void) { return fake_now; }

void unset_corvel2(void) {
  const char *key[] = {"KZV_CORVEL2"};
  cfg_reset(key, 1);
}

// Ends the capture as well as returning it, so each call needs its own CaptureStderr before it and
// the text has to be kept if it is checked twice.
std::string captured(void) { return testing::internal::GetCapturedStderr(); }
bool has(const std::string &log, const std::string &line) { return log.find(line) != std::string::npos; }
// The search resumes one character past the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
int count(const std::string &log, const std::string &line) {
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
  return n;
}

class BtCoreTest : public C2World {
 protected:
  void SetUp() override {
    C2World::SetUp();
    c2bt_test_reset();
    // A fresh stack drops the controllers, counters and refusals of the test before, so a FakeDev
    // reference is good for one test only.
    fake = FakeStack{};
    c2bt_test_set_backend(&fake_backend);
    c2_test_set_clock(fake_clock);
  }
  void TearDown() override {
    // Stopping comes first: a thread still running would otherwise use the state and the back end
    // that the next lines take away.
    c2bt_test_stop();
    c2bt_test_reset();
    // Undone here because the test that sets it leaves it on.
    c2bt_test_fail_session(false);
    c2bt_test_set_backend(nullptr);
    C2World::TearDown();
  }
  void open(int trace = 0) { ASSERT_TRUE(c2bt_test_open(trace)); }
  // A null host makes the advertisement of a controller in Sync; an address makes that of one
  // bound to that host. Nothing is connected until a turn takes the event from the queue.
  static void advertise(uint64_t addr, uint16_t pid, const uint8_t *host) {
    Bytes b = advert_bytes(pid, host);
    c2bt_post_advert(addr, C2_COMPANY, b.data(), b.size());
  }
  static void turns(int n) {
    for (int i = 0; i < n; i++) c2bt_test_turn();
  }
  // Has room for 16 addresses, more than the eight the list should hold, so a list grown too long
  // would show up in the comparison.
  static std::vector<uint64_t> pending(void) {
    uint64_t a[16];
    int n = c2bt_test_pending(a, 16);
    return std::vector<uint64_t>(a, a + n);
  }
};

}  // namespace

// A use of -1 marks rows where c2_advert_use is not asked, because the data is no advertisement of
// a controller.
TEST(BtAdvert, ParseAndUse) {
  const uint8_t host[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  struct Case {
    const char *what;
    uint16_t company;
    Bytes data;
    int parsed, controller, use;
  } cases[] = {
      {"in Sync", C2_COMPANY, advert_bytes(C2_PID_SOLIDOR, nullptr), 1, 1, C2_ADV_PAIR},
      {"bound to this host", C2_COMPANY, advert_bytes(C2_PID_TANDREL_L, host), 1, 1, C2_ADV_WAKE},
      {"bound to another host", C2_COMPANY, advert_bytes(C2_PID_TANDREL_R, kOtherHost), 1, 1, C2_ADV_IGNORE},
      {"product 0x2068 is no controller", C2_COMPANY, advert_bytes(0x2068, nullptr), 1, 0, -1},
      {"another vendor", C2_COMPANY, advert_bytes(C2_PID_SOLIDOR, nullptr, 0x1234), 1, 0, -1},
      {"another company", 0x004C, advert_bytes(C2_PID_SOLIDOR, nullptr), 0, 0, -1},
      {"15 bytes", C2_COMPANY, advert_bytes(C2_PID_SOLIDOR, nullptr), 0, 0, -1},
  };
  // Cuts the "15 bytes" row short after it was built whole. The index follows the order of the
  // table, so a row put in before it means changing this 6.
  cases[6].data.resize(15);
  for (const Case &c : cases) {
    C2Advert a{};
    EXPECT_EQ(c2_advert_parse(c.company, c.data.data(), c.data.size(), &a), c.parsed) << c.what;
    // After a refused parse the fields of a say nothing, so they are not compared.
    if (!c.parsed) continue;
    EXPECT_EQ(a.controller, c.controller) << c.what;
    if (c.use >= 0) EXPECT_EQ(c2_advert_use(&a, host), c.use) << c.what;
  }
}

TEST(BtAdvert, UuidText) {
  BtUuid a, b;
  ASSERT_TRUE(c2bt_parse_uuid("649D4AC9-8EB7-4E6C-AF44-1EA54FE5F005", &a));
  ASSERT_TRUE(c2bt_parse_uuid(kUuidCmd, &b));
  EXPECT_TRUE(a == b) << "either case";
  // Bytes keep the order of the text: the first two digits, 64, land in b[0] and the last two, 05,
  // in b[15].
  EXPECT_EQ(a.b[0], 0x64);
  EXPECT_EQ(a.b[15], 0x05);
  // In turn: empty, one digit short, one digit too many, the right length of 36 with the first
  // dash moved to the end, and a G among the hex digits.
  for (const char *bad : {"", "649D4AC9-8EB7-4E6C-AF44-1EA54FE5F00", "649D4AC9-8EB7-4E6C-AF44-1EA54FE5F0055",
                          "649D4AC98EB7-4E6C-AF44-1EA54FE5F005-", "649D4AC9-8EB7-4E6C-AF44-1EA54FE5F0G5"})
    EXPECT_FALSE(c2bt_parse_uuid(bad, &a)) << bad;
}

// Without the fixture nothing has emptied the queue, so the test clears it and compares the drop
// counter with its value beforehand. The loop posts one event more than fits; links 0 to
// C2BT_QUEUE_LEN - 1 come back, which shows that the newest is lost and not the oldest.
TEST(BtQueue, APostWhenFullIsDropped) {
  c2bt_queue_clear();
  uint32_t before = c2bt_test_dropped();
  for (int i = 0; i <= C2BT_QUEUE_LEN; i++) c2bt_post_gone(i);
  EXPECT_EQ(c2bt_test_dropped(), before + 1);
  BtEvent e;
  for (int i = 0; i < C2BT_QUEUE_LEN; i++) {
    ASSERT_TRUE(c2bt_take(&e));
    EXPECT_EQ(e.link, i) << "oldest first";
  }
  EXPECT_FALSE(c2bt_take(&e));
  // A value longer than an event can hold is cut to C2BT_DATA_MAX and still delivered.
  uint8_t big[300] = {};
  c2bt_post_value(1, 1, big, sizeof big, 5);
  ASSERT_TRUE(c2bt_take(&e));
  EXPECT_EQ(e.n, C2BT_DATA_MAX);
}

TEST_F(BtCoreTest, StartLinesOffAndOn) {
  struct Case {
    const char *open_why, *scan_why, *line;
  } cases[] = {
      {"no Bluetooth adapter", nullptr, "input: Corvel 2 controllers off: no Bluetooth adapter\n"},
      {nullptr, "Bluetooth LE scanning refused (is Bluetooth on?)",
       "input: Corvel 2 controllers off: Bluetooth LE scanning refused (is Bluetooth on?)\n"},
      {nullptr, nullptr,
       "input: Corvel 2 controllers: looking for them (adapter 66:55:44:33:22:11); hold Sync on one to pair it\n"},
  };
  for (const Case &c : cases) {
    // Both reasons are set on every pass, so the refusal of one row does not reach the next and
    // the last row starts with neither.
    fake.open_why = c.open_why;
    fake.scan_why = c.scan_why;
    testing::internal::CaptureStderr();
    int on = c2bt_test_open(0);
    std::string log = captured();
    EXPECT_EQ(on, !c.open_why && !c.scan_why) << c.line;
    EXPECT_TRUE(has(log, c.line)) << log;
  }
}

// A single turn covers everything from the advertisement to the connected pad, because the fake
// queues the answer to a command before the write returns.
TEST_F(BtCoreTest, ControllerInSyncIsConnectedAndPaired) {
  open();
  FakeDev &d = fake.controller(0xA1B2C3D4E5F6, C2_PID_SOLIDOR);
  advertise(0xA1B2C3D4E5F6, C2_PID_SOLIDOR, nullptr);
  testing::internal::CaptureStderr();
  turns(1);
  std::string log = captured();
  EXPECT_TRUE(has(log, "input: Corvel 2 controller A1B2C3D4E5F6 (product 0x2069) in Sync, connecting\n")) << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 controller A1B2C3D4E5F6: no connection parameters to ask for (the fake "
                       "stack has none)\n"))
      << log;
  EXPECT_TRUE(has(log, "input: Solidor 2 paired with this PC")) << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 controller A1B2C3D4E5F6: report-rate descriptor written\n")) << log;
  EXPECT_TRUE(has(log, "input: Solidor 2 XKW10012345678 connected over Bluetooth\n")) << log;
  EXPECT_EQ(c2bt_test_links(), 1);
  EXPECT_EQ(d.closes, 0);
  // The pairing host is this adapter's, least significant byte first.
  ASSERT_GE(d.frames.size(), 2u);
  // Pairing is the second command sent, and it carries the host address in bytes 10 to 15.
  const Bytes &pair = d.frames[1];
  ASSERT_EQ(pair[0], C2_CMD_PAIR);
  EXPECT_EQ(Bytes(pair.begin() + 10, pair.begin() + 16), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

TEST_F(BtCoreTest, ControllerWokeTowardThisPcIsNotPairedAgain) {
  open();
  FakeDev &d = fake.controller(0x10, C2_PID_TANDREL_L);
  advertise(0x10, C2_PID_TANDREL_L, fake.host);
  testing::internal::CaptureStderr();
  turns(1);
  std::string log = captured();
  EXPECT_TRUE(has(log, "input: Corvel 2 controller 000000000010 (product 0x2067) woke toward this PC, connecting\n"))
      << log;
  EXPECT_TRUE(has(log, "connected over Bluetooth")) << log;
  // The first byte of a frame is its command, so no frame of the whole handshake may start with
  // the pairing one.
  for (const Bytes &f : d.frames) EXPECT_NE(f[0], C2_CMD_PAIR);
}

TEST_F(BtCoreTest, ControllerBoundToAnotherHostIsNeverConnected) {
  open();
  fake.controller(0x20, C2_PID_SOLIDOR);
  for (int i = 0; i < 5; i++) {
    advertise(0x20, C2_PID_SOLIDOR, kOtherHost);
    turns(2);
  }
  // fake.opens counts attempts, even those that fail, so zero means that the core never tried.
  EXPECT_EQ(fake.opens, 0);
  EXPECT_TRUE(pending().empty());
}

TEST_F(BtCoreTest, FailedHandshakeIsHeldOffTenSeconds) {
  open();
  FakeDev &d = fake.controller(0x30, C2_PID_SOLIDOR);
  // Answers are keyed by command, subcommand and memory address. With this one gone the read of
  // the info block gets no reply, and the handshake fails.
  d.answers.erase({C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO});
  advertise(0x30, C2_PID_SOLIDOR, fake.host);
  testing::internal::CaptureStderr();
  turns(1);
  std::string log = captured();
  EXPECT_TRUE(has(log, "input: Corvel 2 controller 000000000030: the handshake failed\n")) << log;
  EXPECT_EQ(d.opens, 1);
  EXPECT_EQ(d.closes, 1);
  // Taken after the turn, since the wait for the missing reply has already moved the clock.
  uint64_t failed_at = fake_now;
  // The limits of 9.9 s here and 10.1 s below leave one step of 100 ms on either side of the 10 s.
  while (fake_now < failed_at + 9900 * kMs) {
    advertise(0x30, C2_PID_SOLIDOR, fake.host);
    turns(1);
    fake_now += 100 * kMs;
  }
  EXPECT_EQ(d.opens, 1) << "not tried again within 10 s while it keeps advertising";
  while (fake_now < failed_at + 10100 * kMs) {
    advertise(0x30, C2_PID_SOLIDOR, fake.host);
    turns(1);
    fake_now += 100 * kMs;
  }
  EXPECT_EQ(d.opens, 2) << "tried again once the 10 s have passed";
}

TEST_F(BtCoreTest, NinthPendingControllerIsDroppedUntilItAdvertisesAgain) {
  open();
  // All nine arrive before the first turn, so the list fills with 0x101 to 0x108 and has no place
  // for 0x109. That turn then tries 0x101 alone, which leaves seven.
  for (uint64_t a = 1; a <= 9; a++) advertise(0x100 + a, C2_PID_SOLIDOR, nullptr);  // none opens
  turns(1);
  std::vector<uint64_t> want = {0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108};
  EXPECT_EQ(pending(), want) << "eight queued, the oldest connected (and failed), the ninth dropped";
  EXPECT_EQ(fake.opens, 1);
  // The clock has not reached the end of the hold-off, so 0x101 is turned away while 0x109 takes
  // the free place at the end. The turn then uses up 0x102, and the list starts at 0x103.
  advertise(0x109, C2_PID_SOLIDOR, nullptr);
  advertise(0x101, C2_PID_SOLIDOR, nullptr);
  turns(1);
  want = {0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109};
  EXPECT_EQ(pending(), want) << "the ninth queued again; the failed one held off";
}

// Input, command and reply characteristics are required, vibration is optional, and their order
// does not matter. The roles are settled before the first command, so a refused controller has
// received no frames.
TEST_F(BtCoreTest, CharacteristicRoles) {
  open();
  struct Case {
    const char *what;
    std::vector<std::string> chars;
    bool connects;
    bool vibrates;
  } cases[] = {
      {"no input characteristic", {kUuidCmd, kUuidRsp, kUuidVib[0]}, false, false},
      {"no reply characteristic", {kUuidCmd, kUuidInput}, false, false},
      {"no vibration characteristic", {kUuidRsp, kUuidCmd, kUuidInput}, true, false},
      {"the third vibration characteristic", {kUuidCmd, kUuidRsp, kUuidInput, kUuidVib[2]}, true, true},
  };
  uint64_t addr = 0x40;
  for (const Case &c : cases) {
    // A new address for each row, because one that failed is held off and would not be tried again
    // in the next.
    FakeDev &d = fake.controller(++addr, C2_PID_SOLIDOR);
    d.chars = c.chars;
    advertise(addr, C2_PID_SOLIDOR, fake.host);
    testing::internal::CaptureStderr();
    turns(1);
    std::string log = captured();
    EXPECT_EQ(has(log, "connected over Bluetooth"), c.connects) << c.what << "\n" << log;
    if (!c.connects) {
      EXPECT_TRUE(has(log, ": not the GATT service of a Corvel 2 controller\n")) << c.what << "\n" << log;
      EXPECT_TRUE(d.frames.empty()) << c.what;
      EXPECT_EQ(d.closes, 1) << c.what;
      continue;
    }
    C2Pad *p = c2_pads();
    ASSERT_NE(p, nullptr);
    p->rumble = 0xFFFF0000u;
    // Vibration goes out on a timed tick, so the clock has to move before the turn that should
    // send it.
    fake_now += 20 * kMs;
    turns(1);
    EXPECT_EQ(!d.vib.empty(), c.vibrates) << c.what;
    if (c.vibrates) EXPECT_EQ(d.vib.back().size(), C2_VIB_LEN);
    // Drops the link so that the first pad found in the next row is that row's own.
    c2bt_post_gone(d.link);
    turns(1);
  }
  EXPECT_EQ(c2bt_test_links(), 0);
}

TEST_F(BtCoreTest, DisconnectionDuringTheHandshakeHoldsItOff) {
  open();
  FakeDev &d = fake.controller(0x50, C2_PID_TANDREL_R);
  // At the third command the fake posts the disconnection in place of an answer, so the core meets
  // it while waiting for a reply.
  d.gone_after = 3;
  advertise(0x50, C2_PID_TANDREL_R, nullptr);
  testing::internal::CaptureStderr();
  uint64_t t0 = fake_now;
  turns(1);
  std::string log = captured();
  EXPECT_TRUE(has(log, "input: Corvel 2 controller 000000000050: it disconnected during the handshake\n")) << log;
  // Waiting is what moves this clock, so the difference is the time the core spent on replies that
  // could no longer come.
  EXPECT_LT(fake_now - t0, 4000 * kMs) << "the gone controller's commands fail at once";
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(c2bt_test_links(), 0);
  EXPECT_EQ(c2_pads(), nullptr);
  advertise(0x50, C2_PID_TANDREL_R, nullptr);
  turns(3);
  EXPECT_EQ(d.opens, 1) << "held off for 10 s";
}

// The session is made after the link is open and before the first command, so its failure has to
// close the device but leaves no frames.
TEST_F(BtCoreTest, SessionWithoutMemoryFailsTheConnection) {
  open();
  FakeDev &d = fake.controller(0x60, C2_PID_SOLIDOR);
  c2bt_test_fail_session(true);
  advertise(0x60, C2_PID_SOLIDOR, nullptr);
  testing::internal::CaptureStderr();
  turns(1);
  std::string log = captured();
  EXPECT_TRUE(has(log, "input: Corvel 2 controller 000000000060: no memory for its session\n")) << log;
  EXPECT_TRUE(d.frames.empty()) << "no handshake without a session";
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(c2bt_test_links(), 0);
}

TEST_F(BtCoreTest, ReportsReachThePadAndADisconnectionDropsIt) {
  open();
  FakeDev &d = fake.controller(0x70, C2_PID_SOLIDOR);
  advertise(0x70, C2_PID_SOLIDOR, fake.host);
  turns(1);
  ASSERT_EQ(c2bt_test_links(), 1);
  C2Pad *p = c2_pads();
  ASSERT_NE(p, nullptr);
  Bytes r = c2_report_bytes(100, C2_A, 2048, 2048, 2048, 2048);
  // The second argument tells the values apart: 1 is an input report here, while the fake posts
  // replies to commands with 0.
  c2bt_post_value(d.link, 1, r.data(), r.size(), corvel2_now_ns());
  turns(1);
  // SDL shows the new state of a joystick only after an update. Buttons are matched by position,
  // so C2_A reads as the east button and C2_B, in the thread test, as the south one.
  SDL_UpdateJoysticks();
  EXPECT_TRUE(SDL_GetJoystickButton((SDL_Joystick *)p->js, SDL_GAMEPAD_BUTTON_EAST));
  testing::internal::CaptureStderr();
  c2bt_post_gone(d.link);
  turns(1);
  std::string log = captured();
  EXPECT_TRUE(has(log, "input: Solidor 2 disconnected\n")) << log;
  EXPECT_EQ(c2bt_test_links(), 0);
  EXPECT_EQ(c2_pads(), nullptr);
  // The device is closed even though the disconnection came from the other side.
  EXPECT_EQ(d.closes, 1);
  c2bt_post_value(d.link, 1, r.data(), r.size(), corvel2_now_ns());
  turns(1);  // a late value of a dropped link finds nothing
}

TEST_F(BtCoreTest, TraceLogsEachAddressOnceWhileFewerThan64AreRemembered) {
  open(1);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2; round++) {
    // Addresses 0x9000 to 0x903F fill the 64 places. The second round finds them all remembered
    // and adds no lines.
    for (uint64_t a = 0; a < 64; a++) {
      uint8_t other[20] = {};
      c2bt_post_advert(0x9000 + a, 0x004C, other, sizeof other);
    }
    turns(1);
  }
  // The 65th address finds no place, so its three advertisements give three lines.
  for (int i = 0; i < 3; i++) {
    uint8_t other[20] = {};
    c2bt_post_advert(0xF000, 0x004C, other, sizeof other);
    turns(1);
  }
  Bytes no_controller = advert_bytes(0x2068, nullptr);
  c2bt_post_advert(0xF001, C2_COMPANY, no_controller.data(), no_controller.size());
  advertise(0xF002, C2_PID_SOLIDOR, kOtherHost);
  turns(1);
  std::string log = captured();
  EXPECT_EQ(count(log, "input: Corvel 2 trace: 000000009000 company 0x004c, 20 bytes\n"), 1) << log;
  EXPECT_EQ(count(log, "input: Corvel 2 trace: 00000000903F company 0x004c, 20 bytes\n"), 1) << log;
  EXPECT_EQ(count(log, "input: Corvel 2 trace: 00000000F000 company 0x004c, 20 bytes\n"), 3)
      << "beyond 64 remembered addresses a new one is logged every time";
  EXPECT_TRUE(has(log, "input: Corvel 2 trace: 00000000F001 company 0x0553, 24 bytes, Veltrix, not a Corvel 2 "
                       "controller\n"))
      << log;
  EXPECT_TRUE(has(log, "input: Corvel 2 trace: 00000000F002 company 0x0553, 24 bytes, a Corvel 2 controller\n"))
      << log;
}

TEST_F(BtCoreTest, WithoutTraceAdvertisementsAreNotLogged) {
  open(0);
  testing::internal::CaptureStderr();
  // The same advertisement gives a line in the test above, where trace is on.
  advertise(0xF002, C2_PID_SOLIDOR, kOtherHost);
  turns(1);
  EXPECT_FALSE(has(captured(), "trace"));
}

TEST_F(BtCoreTest, SettingZeroStartsNothing) {
  cfg_set("KZV_CORVEL2", "0");
  corvel2_start();
  EXPECT_FALSE(c2bt_test_thread_started());
  EXPECT_EQ(fake.opens, 0);
  unset_corvel2();
}

TEST_F(BtCoreTest, ThreadConnectsWhileOthersPostAndRumble) {
  // The thread runs in real time, so the real clock has to be back before it starts.
  c2_test_set_clock(nullptr);
  c2bt_test_set_backend(&fake_backend_threaded);
  // The fake takes no lock, so the controller is registered before the thread exists and its
  // vibration writes are read after the thread has stopped.
  fake.controller(0x80, C2_PID_SOLIDOR);
  cfg_set("KZV_CORVEL2", "1");
  testing::internal::CaptureStderr();
  corvel2_start();
  unset_corvel2();
  ASSERT_TRUE(c2bt_test_thread_started());
  Bytes r = c2_report_bytes(100, C2_B, 2048, 2048, 2048, 2048);
  SDL_Joystick *js = nullptr;
  // Advertises again every 5 ms, for about 10 s at most, until SDL lists a joystick.
  for (int i = 0; i < 2000 && !js; i++) {
    advertise(0x80, C2_PID_SOLIDOR, fake.host);
    SDL_Delay(5);
    SDL_UpdateJoysticks();
    int n = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&n);
    if (n > 0) js = SDL_OpenJoystick(ids[0]);
    SDL_free(ids);
  }
  ASSERT_NE(js, nullptr) << "the thread connected the controller";
  bool pressed = false;
  // Long enough for several ticks of vibration.
  for (int i = 0; i < 2000 && (i < 20 || !pressed); i++) {
    SDL_RumbleJoystick(js, 0x8000, 0x4000, 100);
    c2bt_post_value(1, 1, r.data(), r.size(), corvel2_now_ns());
    SDL_Delay(5);
    SDL_UpdateJoysticks();
    pressed = SDL_GetJoystickButton(js, SDL_GAMEPAD_BUTTON_SOUTH);
  }
  c2bt_test_stop();
  std::string log = captured();
  SDL_CloseJoystick(js);
  EXPECT_TRUE(pressed) << log;
  EXPECT_TRUE(has(log, "connected over Bluetooth")) << log;
  EXPECT_FALSE(fake.devs[0x80].vib.empty()) << "rumble reached the vibration characteristic";
}

TEST_F(BtCoreTest, TandrelsJoinOnePadInEitherOrder) {
  open();
  const uint16_t orders[2][2] = {{C2_PID_TANDREL_R, C2_PID_TANDREL_L}, {C2_PID_TANDREL_L, C2_PID_TANDREL_R}};
  uint64_t addr = 0xA0;
  for (const auto &order : orders) {
    // Fresh addresses for each order: 0xA1 and 0xA2, then 0xA3 and 0xA4.
    uint64_t first = ++addr, second = ++addr;
    fake.controller(first, order[0]);
    fake.controller(second, order[1]);
    advertise(first, order[0], fake.host);
    advertise(second, order[1], nullptr);
    testing::internal::CaptureStderr();
    // Two turns, since one turn makes one connection attempt.
    turns(2);
    std::string log = captured();
    EXPECT_EQ(c2bt_test_links(), 2) << log;
    EXPECT_TRUE(has(log, "connected over Bluetooth, with the Tandrel already there\n")) << log;
    C2Pad *p = c2_pads();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->next, nullptr) << "one pad";
    EXPECT_NE(p->left, nullptr);
    EXPECT_NE(p->right, nullptr);
    c2bt_post_gone(fake.devs[first].link);
    c2bt_post_gone(fake.devs[second].link);
    turns(1);
    EXPECT_EQ(c2_pads(), nullptr);
  }
}

TEST_F(BtCoreTest, BlankUserStickCalibrationFallsBackToTheFactoryBlock) {
  open();
  FakeDev &d = fake.controller(0xB0, C2_PID_TANDREL_L);
  // Eleven bytes of 0xFF stand for a block the user never wrote.
  d.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_USER_STICK1}] = c2_mem_reply(Bytes(11, 0xFF));
  advertise(0xB0, C2_PID_TANDREL_L, fake.host);
  turns(1);
  ASSERT_EQ(c2bt_test_links(), 1);
  std::vector<uint32_t> reads;
  // Bytes 12 to 15 of a memory command hold the address, least significant first: 00 30 01 00
  // would be 0x13000. The factory block has to come last, as it is read only once the user block
  // proves blank.
  for (const Bytes &f : d.frames)
    if (f[0] == C2_CMD_MEMORY) reads.push_back(f[12] | f[13] << 8 | f[14] << 16 | (uint32_t)f[15] << 24);
  std::vector<uint32_t> want = {C2_ADDR_INFO, C2_ADDR_MOTION_CAL, C2_ADDR_USER_STICK1, C2_ADDR_FACTORY_STICK1};
  EXPECT_EQ(reads, want);
}

TEST_F(BtCoreTest, ThreadWithoutAdapterEndsWithTheOffLine) {
  c2_test_set_clock(nullptr);
  c2bt_test_set_backend(&fake_backend_threaded);
  fake.open_why = "no Bluetooth adapter";
  cfg_set("KZV_CORVEL2", "2");
  testing::internal::CaptureStderr();
  corvel2_start();
  corvel2_start();  // started once only
  unset_corvel2();
  ASSERT_TRUE(c2bt_test_thread_started());
  // Stopped before the log is read, so the line the thread writes is in it.
  c2bt_test_stop();
  std::string log = captured();
  EXPECT_EQ(count(log, "input: Corvel 2 controllers off: no Bluetooth adapter\n"), 1) << log;
}
