// Freeze: frames let through before the stop, the step and freeze keys, and resuming. A thread
// stands in for the presenting thread; whether it is held is read from how many presents it got
// through after it was seen waiting, never from how long something took.
#include <thread>

#include "tests/hack/hack_fixture.h"

namespace {

// A presenting thread: calls freeze_present until it got through `until` presents.
struct Presenter {
  std::atomic<int> passed{0};
  int until;
  std::thread th;
  explicit Presenter(int n) : until(n) {
    th = std::thread([this] {
      while (passed.load() < until) {
        freeze_present();
        passed.fetch_add(1);
      }
    });
  }
  ~Presenter() {
    if (!th.joinable()) return;
    freeze_test_reset();  // lets a thread that a failed check left waiting go
    th.join();
  }
  // True once the thread is waiting with exactly n presents through: it went through two more
  // rounds of the wait after n was reached, and n is still the count.
  bool held_at(int n) {
    if (!within_10s([&] { return passed.load() >= n; })) return false;
    u64 w = freeze_test_waits();
    if (!within_10s([&] { return freeze_test_waits() >= w + 2; })) return false;
    return passed.load() == n;
  }
};

class Freeze : public HackTest {};

TEST_F(Freeze, LetsTheGivenFramesThroughThenHoldsUntilAStep) {
  set("KZV_FREEZE_KEYS", "1");
  std::string log = logged([] { freeze_set(1, 3); });
  EXPECT_EQ(log, "[host] freeze: frozen after the next frames\n");
  Presenter p(6);
  ASSERT_TRUE(p.held_at(3));

  input_test_hack_keys(1u << HACK_KEY_STEP);
  ASSERT_TRUE(p.held_at(4)) << "a step press lets one frame through";
  EXPECT_TRUE(p.held_at(4)) << "held down, the key is still one press";
  input_test_hack_keys(0);
  ASSERT_TRUE(p.held_at(4));
  input_test_hack_keys(1u << HACK_KEY_STEP);
  ASSERT_TRUE(p.held_at(5));
  input_test_hack_keys(0);

  log = logged([] { freeze_set(0, 0); });
  EXPECT_EQ(log, "[host] freeze: running\n");
  EXPECT_TRUE(within_10s([&] { return p.passed.load() == 6; }));
}

TEST_F(Freeze, TheFreezeKeyFlipsTheStateAndKeysNeedTheSetting) {
  freeze_set(1, 0);
  Presenter p(2);
  ASSERT_TRUE(p.held_at(0));
  // Keys off (the default): neither key does anything.
  input_test_hack_keys(1u << HACK_KEY_STEP | 1u << HACK_KEY_FREEZE);
  ASSERT_TRUE(p.held_at(0));
  input_test_hack_keys(0);

  set("KZV_FREEZE_KEYS", "1");
  ASSERT_TRUE(p.held_at(0));
  std::string log = logged([&] {
    input_test_hack_keys(1u << HACK_KEY_FREEZE);
    EXPECT_TRUE(within_10s([&] { return p.passed.load() == 2; })) << "running again";
  });
  EXPECT_EQ(log, "[host] freeze: running\n");
  p.th.join();
  input_test_hack_keys(0);
  freeze_present();  // sees the release

  // Running: a press freezes again and a step press then is the only way through.
  std::atomic<int> through{0};
  log = logged([&] {
    u64 w0 = freeze_test_waits();
    input_test_hack_keys(1u << HACK_KEY_FREEZE);
    std::thread once([&] {
      freeze_present();
      through.store(1);
    });
    EXPECT_TRUE(within_10s([&] { return freeze_test_waits() >= w0 + 2; }));
    input_test_hack_keys(0);
    u64 w = freeze_test_waits();
    EXPECT_TRUE(within_10s([&] { return freeze_test_waits() >= w + 2; }));
    EXPECT_EQ(through.load(), 0) << "frozen by the key";
    input_test_hack_keys(1u << HACK_KEY_STEP);
    EXPECT_TRUE(within_10s([&] { return through.load() == 1; })) << "a step lets it through";
    freeze_test_reset();
    once.join();
  });
  EXPECT_EQ(log, "[host] freeze: frozen\n");
}

}  // namespace
