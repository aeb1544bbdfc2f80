/*
 * Drives the window entry points through a Cpu's registers, with the clock and the back end
 * replaced. The replacements are plain functions, so they share one global, world: sleeps, yields
 * and fence waits move its clock, and sleeps, presents and waits are appended to its lists. SetUp
 * refills world before it installs them, so no test sees another's records.
 */
#include "tests/gfx/window/win_fixture.h"

#include <cstdlib>

#include "core/base/host.h"
#include "core/hack/hack_int.h"
#include "gfx/qgx/api/qgx_api_core_sync.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/fake/backend_swap.h"

WinWorld world;

namespace {

u64 fake_now(void) { return world.now; }
void fake_sleep(u32 ms) {
  world.sleeps.push_back(ms);
  world.now += (u64)ms * 1000000;
}
void fake_yield(void) {
  world.yields++;
  world.now += world.yield_ns;
}
const QgxWinClock kFakeClock = {fake_now, fake_sleep, fake_yield};

void rec_present(tex_t *tex, const int crop[4], u64 time_ns) {
  world.presents.push_back(SeenPresent{tex, {crop[0], crop[1], crop[2], crop[3]}, time_ns});
}
u64 rec_done(void) { return world.done; }
// Reports 1 for every fence and leaves world.done as it is; the wait costs the wait_ns the test
// chose.
int rec_wait(u64 fence, u64 timeout_ns) {
  world.waits.push_back({fence, timeout_ns});
  world.now += world.wait_ns;
  return 1;
}

GfxBackend table;

const char *const kKeys[] = {"KZV_ACQUIRE_GPU", "KZV_TURBO", "KZV_TURBO_SPEED"};

}  // namespace

u64 wcall(void (*fn)(Cpu *), std::initializer_list<u64> args, u64 lr) {
  static thread_local Cpu c;
  // Cleared at each call, so registers not set from args or lr are 0.
  c = Cpu{};
  int i = 0;
  for (u64 a : args) c.x[i++] = a;
  c.x[30] = lr;
  fn(&c);
  return c.x[0];
}

void WinTest::SetUp() {
  world = WinWorld{};
  world.now = kT0;
  for (const char *k : kKeys) unsetenv(k);
  turbo_test_reset();
  qgx_sync_state_reset();
  qgx_win_test_reset();
  qgx_win_set_clock(&kFakeClock);
  // A copy of the null back end, so entries not replaced below keep its behaviour.
  table = gfx_null_backend;
  table.name = "window test";
  table.present = rec_present;
  table.fence_done = rec_done;
  table.fence_wait = rec_wait;
  backend_use(&table);
}

void WinTest::TearDown() {
  backend_restore();
  for (const char *k : kKeys) unsetenv(k);
  turbo_test_reset();
  qgx_sync_state_reset();
  qgx_win_test_reset();
}

bool WinTest::init(WinObj &win, int n, i32 interval, i32 active) {
  WinBuilderObj b;
  u64 list[4] = {wa(&tex[0].rec), wa(&tex[1].rec), wa(&tex[2].rec), wa(&tex[3].rec)};
  wcall(qgxp_qgxWindowBuilderSetDefaults, {b.a()});
  wcall(qgxp_qgxWindowBuilderSetTextures, {b.a(), (u64)n, wa(list)});
  // 0 skips the setter and keeps the default 0, which Initialize turns into n.
  if (active) wcall(qgxp_qgxWindowBuilderSetNumActiveTextures, {b.a(), (u64)active});
  wcall(qgxp_qgxWindowBuilderSetPresentInterval, {b.a(), (u64)(u32)interval});
  // The bool result is taken from the low byte of x0 alone.
  return (wcall(qgxp_qgxWindowInitialize, {win.a(), b.a()}) & 0xFF) != 0;
}

i32 WinTest::acquire(WinObj &win, sync_t *sync) {
  i32 index = -1;
  EXPECT_EQ(wcall(qgxp_qgxWindowAcquireTexture, {win.a(), wa(sync), wa(&index)}), 0u);
  return index;
}

void WinTest::present(WinObj &win, i32 index) { wcall(qgxp_qgxQueuePresentTexture, {0x5150, win.a(), (u64)(u32)index}); }

std::string stderr_of(void (*fn)(void *), void *ctx) {
  testing::internal::CaptureStderr();
  fn(ctx);
  return testing::internal::GetCapturedStderr();
}
