/*
 * Puts the controller overrides into a test world whose operation mode, clock, motor sends and log
 * are under the test's control. The hooks are plain functions, so what they return or record sits
 * in file-level variables shared by the tests, and SetUp gives these known values before each one.
 * Calls go through hid_call, which runs an override on a new Cpu and hands back x0.
 */
#include "tests/sdk/ov/hid/hid_world.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "core/base/cfg.h"
#include "cpu/hostfn.h"
#include "input/input_motion_int.h"

std::atomic<uint64_t> hid_clock_ns{0};

namespace {

std::atomic<int> mode{0};
int mode_fn(void) { return mode.load(); }
u64 clock_fn(void) { return hid_clock_ns.load(); }

std::mutex sends_m;
std::vector<Send> recorded;

int record(int player, uint16_t low, uint16_t high, uint32_t ms) {
  std::lock_guard<std::mutex> g(sends_m);
  recorded.push_back({player, low, high, ms, hid_clock_ns.load()});
  return 1;
}

// No motion thread in these tests: the fusion is fed by hand.
int no_spawn(PlatThreadFn, void *, const char *, uint64_t) { return 1; }

}  // namespace

u64 hid_call(const char *sym, std::initializer_list<u64> args, u64 x0_before) {
  const RtHostEntry *e = hostfn_override(sym);
  EXPECT_NE(e, nullptr) << sym;
  // EXPECT_NE records the failure but does not stop, so this return keeps the null entry from
  // being used below.
  if (!e) return ~0ull;
  std::unique_ptr<Cpu> c(new Cpu());
  c->x[0] = x0_before;
  int i = 0;
  // The first argument replaces x0_before, so only a call with an empty list can show that value
  // in its result.
  for (u64 a : args) c->x[i++] = a;
  e->fn(c.get());
  return c->x[0];
}

std::ostream &operator<<(std::ostream &os, const Send &s) {
  return os << "{player " << s.player << ", " << s.low << "/" << s.high << ", " << s.ms << " ms, at "
            << s.at / 1000000 << " ms}";
}

void HidWorld::reset() {
  // The hooks are set again after the state is cleared, so a test may call this midway. It also
  // ends the effect of real_rumble().
  hid_test_reset();
  hid_test_handheld(mode_fn);
  hid_test_clock(clock_fn);
  hid_test_rumble(record);
}

void HidWorld::SetUp() {
  PlayersWorld::SetUp();
  mode = 0;
  hid_clock_ns = 1000000000;
  {
    std::lock_guard<std::mutex> g(sends_m);
    recorded.clear();
  }
  reset();
  hid_test_log(&HidWorld::add_line, this);
  MotionTestHooks h{};
  h.spawn = no_spawn;
  motion_test_hooks(&h);
  motion_test_reset();
  for (int p = 0; p < INPUT_MAX_PLAYERS; p++) motion_test_clear(motion_player(p));
}

void HidWorld::TearDown() {
  // The log hook holds a pointer to this fixture, so it must be gone before the fixture is.
  hid_test_log(nullptr, nullptr);
  hid_test_reset();
  motion_test_hooks(nullptr);
  motion_test_reset();
  PlayersWorld::TearDown();
}

void HidWorld::handheld(bool on) { mode = on ? 1 : 0; }

std::vector<Send> HidWorld::sends() {
  std::lock_guard<std::mutex> g(sends_m);
  std::vector<Send> s;
  // The swap happens under the lock, so a send is returned by exactly one call and none falls
  // between reading and clearing.
  s.swap(recorded);
  return s;
}

void HidWorld::real_rumble() { hid_test_rumble(nullptr); }

void HidWorld::game_setup() {
  hid_call(ov_sym::hid_InitializeDextra, {});
  const u32 ids[] = {0, HID_ID_HANDHELD, 1};
  hid_call(ov_sym::hid_SetSupportedDextraIdType, {ptr(ids), 3});
  hid_call(ov_sym::hid_SetSupportedDextraStyleSet, {HID_STYLE_FULL_KEY | HID_STYLE_HANDHELD});
}

void HidWorld::pads_to(int n) {
  while ((int)pads.size() < n) plug();
  while ((int)pads.size() > n) unplug(pads.back());
  scan();
}

u32 HidWorld::style_set(u32 id) { return (u32)hid_call(ov_sym::hid_GetDextraStyleSet, {ptr(&id)}); }

void HidWorld::add_line(const char *line, void *ctx) {
  HidWorld *w = static_cast<HidWorld *>(ctx);
  std::lock_guard<std::mutex> g(w->log_m_);
  w->log_.push_back(line);
}

bool HidWorld::logged(const std::string &line) {
  std::lock_guard<std::mutex> g(log_m_);
  return std::find(log_.begin(), log_.end(), line) != log_.end();
}

std::vector<std::string> HidWorld::log_lines() {
  std::lock_guard<std::mutex> g(log_m_);
  return log_;
}
