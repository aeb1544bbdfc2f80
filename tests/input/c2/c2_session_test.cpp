// Sessions over a fake link: the handshake, pairing, replies and damaged frames.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/input/c2/c2_fake_link.h"

namespace {

class C2SessionTest : public C2World {
 protected:
  // Connects a controller whose every step answers; the session is closed at the end.
  C2Session *connect(C2Link &l, uint16_t pid, int use = C2_ADV_WAKE) {
    l.answer_all(pid);
    C2Session *s;
    int ok = c2_fake_connect(l, pid, use, &s);
    sessions.push_back(s);
    return ok ? s : nullptr;
  }
};

std::string captured(void) { return testing::internal::GetCapturedStderr(); }

}  // namespace

TEST_F(C2SessionTest, HandshakeReadsIdentityCalibrationAndEnablesReports) {
  C2Link l;
  testing::internal::CaptureStderr();
  C2Session *s = connect(l, C2_PID_SOLIDOR);
  std::string log = captured();
  ASSERT_NE(s, nullptr) << log;
  EXPECT_NE(log.find("input: Solidor 2 XKW10012345678 connected over Bluetooth"), std::string::npos) << log;
  std::vector<uint32_t> want = {C2_ADDR_INFO, C2_ADDR_MOTION_CAL, C2_ADDR_USER_STICK1, C2_ADDR_USER_STICK2};
  EXPECT_EQ(l.reads(), want) << "valid user blocks need no factory read";
  EXPECT_TRUE(l.payloads(C2_CMD_PAIR, C2_SUB_PAIR_HOST).empty()) << "no pairing unless in Sync";
  EXPECT_EQ(l.payloads(C2_CMD_FEATURE, C2_SUB_FEATURE_ENABLE).size(), 1u);
  auto leds = l.payloads(C2_CMD_LEDS, C2_SUB_LEDS_SET);
  ASSERT_EQ(leds.size(), 1u);
  EXPECT_EQ(leds[0], (Bytes{0x1, 0, 0, 0}));
  EXPECT_EQ(s->cal[1].cx, 2000);
  ASSERT_NE(s->pad, nullptr);
  EXPECT_EQ(s->pad->solidor, s);
  EXPECT_NE(s->pad->js, nullptr);
}

TEST_F(C2SessionTest, PairingInSyncSendsHostAndTwoFreshSecretKeyHalves) {
  // A seeded generator would give every run, and anyone who knows the seed, the same keys.
  SDL_srand(42);
  Bytes seeded(16);
  for (uint8_t &b : seeded) b = (uint8_t)SDL_rand_bits();
  SDL_srand(42);
  C2Link l;
  testing::internal::CaptureStderr();
  ASSERT_NE(connect(l, C2_PID_TANDREL_R, C2_ADV_PAIR), nullptr);
  std::string log = captured();
  EXPECT_NE(log.find("input: Tandrel 2 (R) paired with this PC"), std::string::npos) << log;
  auto host = l.payloads(C2_CMD_PAIR, C2_SUB_PAIR_HOST);
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0], (Bytes{0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  auto k1 = l.payloads(C2_CMD_PAIR, C2_SUB_PAIR_KEY1), k2 = l.payloads(C2_CMD_PAIR, C2_SUB_PAIR_KEY2);
  ASSERT_EQ(k1.size(), 1u);
  ASSERT_EQ(k2.size(), 1u);
  ASSERT_EQ(k1[0].size(), 17u);
  EXPECT_EQ(k1[0][0], 0x00);
  EXPECT_NE(k1[0], k2[0]);
  EXPECT_NE(Bytes(k1[0].begin() + 1, k1[0].end()), seeded);
  EXPECT_EQ(l.payloads(C2_CMD_PAIR, C2_SUB_PAIR_DONE), (std::vector<Bytes>{{0x00}}));
}

TEST_F(C2SessionTest, UnansweredPairingOnlyChangesTheLog) {
  C2Link l;
  l.answer_all(C2_PID_TANDREL_L);
  l.answers.erase({C2_CMD_PAIR, C2_SUB_PAIR_KEY1, 0});
  C2Session *s;
  testing::internal::CaptureStderr();
  int ok = c2_fake_connect(l, C2_PID_TANDREL_L, C2_ADV_PAIR, &s);
  sessions.push_back(s);
  std::string log = captured();
  EXPECT_EQ(ok, 1) << log;
  EXPECT_NE(log.find("input: Tandrel 2 (L) not paired (no answer): it plays now"), std::string::npos) << log;
  EXPECT_NE(log.find("command 0x15 timed out"), std::string::npos) << log;
  EXPECT_TRUE(l.payloads(C2_CMD_PAIR, C2_SUB_PAIR_KEY2).empty()) << "each step waits for the one before";
}

TEST_F(C2SessionTest, NullSessionFailsTheConnection) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(corvel2_handshake(nullptr), 0);
  corvel2_reply(nullptr, Bytes(8).data(), 8);
  corvel2_report(nullptr, Bytes(64).data(), 64, 1);
  corvel2_close(nullptr);
  std::string log = captured();
  EXPECT_NE(log.find("no memory for its session"), std::string::npos) << log;
}

TEST_F(C2SessionTest, FailedStepsOfTheHandshake) {
  struct Case {
    const char *what;
    void (*damage)(C2Link &);
    int result;
    const char *line;
  } cases[] = {
      {"no identity", [](C2Link &l) { l.answers.erase({C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}); }, 0,
       "input: Tandrel 2 (R): it did not answer the identity read"},
      {"other vendor",
       [](C2Link &l) { l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}] = c2_mem_reply(c2_identity(C2_PID_TANDREL_R, 0x1234)); },
       0, "it did not answer the identity read"},
      {"short identity",
       [](C2Link &l) { l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}] = c2_mem_reply(Bytes(40)); }, 0,
       "it did not answer the identity read"},
      {"no controller",
       [](C2Link &l) { l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}] = c2_mem_reply(c2_identity(0x2068)); },
       0, "product 0x2068, which is no controller"},
      {"enable refused", [](C2Link &l) { l.answers.erase({C2_CMD_FEATURE, C2_SUB_FEATURE_ENABLE, 0}); }, 0,
       "input: Tandrel 2 (R): enabling its reports was refused"},
      {"set unanswered", [](C2Link &l) { l.answers.erase({C2_CMD_FEATURE, C2_SUB_FEATURE_SET, 0}); }, 1,
       "connected over Bluetooth"},
      {"no subscription", [](C2Link &l) { l.start_ok = 0; }, 1, "its reports could not be subscribed"},
      {"writes fail", [](C2Link &l) { l.write_ok = 0; }, 0, "it did not answer the identity read"},
  };
  for (const Case &c : cases) {
    C2Link l;
    l.answer_all(C2_PID_TANDREL_R);
    c.damage(l);
    C2Session *s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c2_fake_connect(l, C2_PID_TANDREL_R, C2_ADV_WAKE, &s), c.result) << c.what;
    std::string log = captured();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
    corvel2_close(s);
  }
}

TEST_F(C2SessionTest, BlankOrInvalidUserStickBlockFallsBackToFactory) {
  struct Case {
    Bytes user;
    bool factory_read;
  } cases[] = {
      {c2_mem_reply({0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {c2_mem_reply(c2_stick_block(2048, 2048, 50, 1000, 1000, 1000)), true},
      {c2_mem_reply(c2_stick_block(2048, 2048, 1000, 1000, 1000, 1000)), false},
  };
  for (const Case &c : cases) {
    C2Link l;
    l.answer_all(C2_PID_TANDREL_L);
    l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_USER_STICK1}] = c.user;
    l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_FACTORY_STICK1}] =
        c2_mem_reply(c2_stick_block(1900, 1950, 90, 1000, 1000, 1000));
    C2Session *s;
    testing::internal::CaptureStderr();
    ASSERT_EQ(c2_fake_connect(l, C2_PID_TANDREL_L, C2_ADV_WAKE, &s), 1);
    captured();
    auto r = l.reads();
    bool factory = std::find(r.begin(), r.end(), (uint32_t)C2_ADDR_FACTORY_STICK1) != r.end();
    EXPECT_EQ(factory, c.factory_read);
    if (c.factory_read) {
      EXPECT_EQ(s->cal[0].cx, 1900) << "stored even when not valid";
      EXPECT_EQ(s->cal[0].valid, 0);
    }
    corvel2_close(s);
  }
}

TEST_F(C2SessionTest, OnlyAnAcceptedAnswerToTheAwaitedCommandEndsTheWait) {
  struct Case {
    const char *what;
    Bytes reply;
  } cases[] = {
      {"status 3", [] { Bytes b = c2_mem_reply(c2_identity(C2_PID_TANDREL_R)); b[1] = 3; return b; }()},
      {"status 0", [] { Bytes b = c2_mem_reply(c2_identity(C2_PID_TANDREL_R)); b[1] = 0; return b; }()},
      {"other command", [] { Bytes b = c2_mem_reply(c2_identity(C2_PID_TANDREL_R)); b[0] = C2_CMD_LEDS; return b; }()},
      {"short", Bytes{C2_CMD_MEMORY, 1, 0, 0, 0, 0, 0}},
      {"empty", Bytes{}},
  };
  for (const Case &c : cases) {
    C2Link l;
    l.answer_all(C2_PID_TANDREL_R);
    l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}] = c.reply;
    C2Session *s;
    uint64_t t0 = c2_fake_now;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c2_fake_connect(l, C2_PID_TANDREL_R, C2_ADV_WAKE, &s), 0) << c.what;
    std::string log = captured();
    EXPECT_GE(c2_fake_now - t0, 2000000000u) << c.what;
    EXPECT_NE(log.find("input: Tandrel 2 (R): command 0x02 timed out"), std::string::npos) << c.what << log;
    EXPECT_NE(log.find("ignored"), std::string::npos) << c.what << ": the damaged reply is named\n" << log;
    corvel2_close(s);
  }
}

TEST_F(C2SessionTest, OverlongRepliesKeepTheirFirst96Bytes) {
  C2Link l;
  l.answer_all(C2_PID_TANDREL_R);
  Bytes big = c2_mem_reply(c2_identity(C2_PID_TANDREL_R));
  big.resize(300, 0xEE);
  l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, C2_ADDR_INFO}] = big;
  C2Session *s;
  testing::internal::CaptureStderr();
  EXPECT_EQ(c2_fake_connect(l, C2_PID_TANDREL_R, C2_ADV_WAKE, &s), 1);
  captured();
  sessions.push_back(s);
  // A memory read answered with fewer bytes than asked is unusable.
  C2Link m;
  m.answer_all(C2_PID_TANDREL_R);
  Bytes short_cal = c2_mem_reply(c2_stick_block(1000, 1000, 500, 500, 500, 500));
  short_cal.resize(20);
  for (uint32_t a : {C2_ADDR_USER_STICK1, C2_ADDR_FACTORY_STICK1}) m.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, a}] = short_cal;
  testing::internal::CaptureStderr();
  EXPECT_EQ(c2_fake_connect(m, C2_PID_TANDREL_R, C2_ADV_WAKE, &s), 1);
  std::string log = captured();
  sessions.push_back(s);
  EXPECT_NE(log.find("memory read at 0x1fc042 answered 20 bytes for 11, ignored"), std::string::npos) << log;
  EXPECT_EQ(s->cal[0].cx, 2048) << "the default stays";
}

TEST_F(C2SessionTest, DamagedReportsAreLoggedAndKeepThePad) {
  C2Link l;
  testing::internal::CaptureStderr();
  C2Session *s = connect(l, C2_PID_TANDREL_L);
  captured();
  ASSERT_NE(s, nullptr);
  Bytes good = c2_report_bytes(100, C2_UP, 2048, 2048, 0, 0);
  corvel2_report(s, good.data(), good.size(), c2_fake_now);
  for (size_t n : {0, 59, 81, 400}) {  // within the first few lines that are always logged
    Bytes b(n, 0xFF);
    testing::internal::CaptureStderr();
    corvel2_report(s, b.data(), n, c2_fake_now);
    std::string log = captured();
    EXPECT_NE(log.find("input: Tandrel 2 (L): report of " + std::to_string(n) + " bytes ignored"), std::string::npos) << log;
  }
  EXPECT_EQ(s->pad->st.left.have, 1);
}

TEST_F(C2SessionTest, NoVirtualGamepadFailsTheHandshake) {
  C2Link l;
  c2_test_refuse_attach(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(connect(l, C2_PID_SOLIDOR), nullptr);
  std::string log = captured();
  c2_test_refuse_attach(false);
  EXPECT_NE(log.find("input: Corvel 2 controller: no virtual gamepad (refused by the test)"), std::string::npos) << log;
  EXPECT_EQ(c2_pads(), nullptr) << "the pad is unlinked and freed";
  EXPECT_EQ(sessions.back()->pad, nullptr);
}
