/*
 * Stands in for driver pipeline creation and the clock in tests of background builds. SetUp points
 * async_hooks at the fakes here, so a build runs fake_create or fake_link, which record the call
 * in fake_builds under its mutex and take their outcome from the sets the test filled. The test
 * thread follows progress through the condition variable in the same struct. TearDown has a fixed
 * order: let held builds go, stop the builds, strip the fake handles from the table, and only then
 * shut the pipelines and the device down.
 */
#include "tests/pipe/async/async_world.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/layout/vk_layout.h"

FakeBuilds fake_builds;
std::atomic<u64> fake_clock_ms{1000};

namespace {

// Fake handles carry this tag in their top bits; no driver hands such a value out.
constexpr u64 kFakeTag = 0xfa4e000000000000ull;

u64 fake_now(void) { return fake_clock_ms.load(); }
int eight_cpus(void) { return 8; }
float ample_memory(void) { return 32768.0f; }

}  // namespace

// made is not cleared, so handle numbers go on rising from test to test and no two fake handles
// are equal.
void FakeBuilds::reset() {
  std::lock_guard<std::mutex> g(m);
  fail.clear();
  hold.clear();
  calls.clear();
  order.clear();
  threads.clear();
  given.clear();
  links.clear();
  libs_ready.clear();
  linked.clear();
  sleep_us = 0;
}

void FakeBuilds::release(const GfxShader *vs) {
  std::lock_guard<std::mutex> g(m);
  hold.erase(vs);
  cv.notify_all();
}

void FakeBuilds::release_all() {
  std::lock_guard<std::mutex> g(m);
  hold.clear();
  cv.notify_all();
}

bool FakeBuilds::wait_started(const GfxShader *vs) {
  std::unique_lock<std::mutex> g(m);
  // The predicate is tested before sleeping, so a build that began before this call is seen at
  // once.
  return cv.wait_for(g, std::chrono::seconds(20), [&] { return calls.count(vs) != 0; });
}

bool FakeBuilds::wait_builds(size_t n) {
  std::unique_lock<std::mutex> g(m);
  // order takes one entry per build, so two builds of the same shader count as two.
  return cv.wait_for(g, std::chrono::seconds(20), [&] { return order.size() >= n; });
}

int FakeBuilds::count(const GfxShader *vs) {
  std::lock_guard<std::mutex> g(m);
  auto it = calls.find(vs);
  return it == calls.end() ? 0 : it->second;
}

VkPipeline fake_create(const VkPipeState *s, const GKey *, Layout *l, int fs_off) {
  std::unique_lock<std::mutex> g(fake_builds.m);
  fake_builds.given[s->vs] = {l, fs_off};
  fake_builds.calls[s->vs]++;
  fake_builds.order.push_back(s->vs);
  fake_builds.threads.insert(std::this_thread::get_id());
  // The build is recorded and announced before it waits on hold, so wait_started returns while the
  // build is still held.
  fake_builds.cv.notify_all();
  fake_builds.cv.wait(g, [&] { return fake_builds.hold.count(s->vs) == 0; });
  // Read after the hold ends: a test can hold a build, add its shader to fail, then release it.
  bool fail = fake_builds.fail.count(s->vs) != 0;
  int sleep_us = fake_builds.sleep_us;
  u64 n = ++fake_builds.made;
  // Sleeping with the mutex held would make slow builds run one after another and block the test's
  // own queries.
  g.unlock();
  if (sleep_us) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
  return fail ? VK_NULL_HANDLE : reinterpret_cast<VkPipeline>(static_cast<uintptr_t>(kFakeTag | n));
}

VkPipeline fake_link(const VkPipeState *s, const GKey *, Layout *, int build, int *final) {
  std::lock_guard<std::mutex> g(fake_builds.m);
  fake_builds.linked.push_back({s->vs, build});
  // Take a shader in links: build 0 first gives null with final 0, build 1 then marks its
  // libraries ready and gives a handle with final 1, and from then on build 0 succeeds too. A
  // shader outside links gets null with final 1 at once.
  if (!fake_builds.links.count(s->vs)) {
    *final = 1;
    return VK_NULL_HANDLE;
  }
  if (build) fake_builds.libs_ready.insert(s->vs);
  *final = fake_builds.libs_ready.count(s->vs) != 0;
  if (!*final) return VK_NULL_HANDLE;
  return reinterpret_cast<VkPipeline>(static_cast<uintptr_t>(kFakeTag | ++fake_builds.made));
}

bool is_fake(VkPipeline p) { return p && (reinterpret_cast<uintptr_t>(p) & 0xffff000000000000ull) == kFakeTag; }

GfxShader *async_shader(int stage, int mesh_kind) {
  static std::mutex m;
  static auto *all = new std::deque<GfxShader>;  // never freed: shaders outlive the tests
  static u32 next = 1;
  std::lock_guard<std::mutex> g(m);
  // A deque keeps earlier elements in place as it grows, so pointers already handed out stay
  // valid.
  GfxShader &s = all->emplace_back();
  s.stage = stage;
  s.mesh_kind = mesh_kind;
  u32 id = next++;
  memcpy(s.key, &id, sizeof id);
  s.key[31] = 0xa5;
  return &s;
}

void AsyncTest::SetUp() {
  // The driver is used as the rules say: a device made without the validation layer is remade.
  set_env("KZV_VK_VALIDATION", "1");
  if (vk_ctx() && !vk_ctx()->validation) vk_shutdown();
  ASSERT_EQ(vk_init(), 1);
  ASSERT_EQ(vk_ctx()->validation, 1);
  errors_ = vk_validation_errors_total();
  ASSERT_EQ(ensure_init(), 1);
  layout_cfg_init();
  for (const char *name : {"KZV_PIPE_SYNC", "KZV_PIPE_WORKERS", "KZV_PIPE_WAIT"}) set_env(name, nullptr);
  // The fake shaders have no code to build libraries from: waiting draws leave them alone.
  set_env("KZV_GPL_DRAW_BUILD", "0");
  fake_builds.reset();
  async_hooks_reset();
  // Taken between the hook reset and the replacement below; later it would be fake_now.
  real_clock_ = async_hooks.now_ms;
  async_hooks = {fake_create, fake_link, eight_cpus, ample_memory, fake_now};
  vk_pipeline_async_enable();
}

void AsyncTest::TearDown() {
  // A held build stays blocked inside fake_create, so stopping the builds first could wait on it
  // forever.
  fake_builds.release_all();
  async_test_stop();
  // The fake handles must never reach the driver.
  plat_mutex_lock(&g_pipe.lock);
  for (Pipe *bucket : pipe_table)
    for (Pipe *p = bucket; p; p = p->next) {
      if (is_fake(p->info.pipeline)) p->info.pipeline = VK_NULL_HANDLE;
      if (is_fake(p->fast)) p->fast = VK_NULL_HANDLE;
    }
  g_async.on = 0;
  g_libq.on = 0;
  plat_mutex_unlock(&g_pipe.lock);
  vk_pipeline_shutdown();
  EXPECT_EQ(vk_validation_errors_total(), errors_);
  // Later tests may fork children that bring a device up of their own.
  vk_shutdown();
  async_hooks_reset();
  vk_pipe_hooks_reset();
  // Newest first, so a name set twice ends at its oldest record: with "5" before the test, removed
  // and then set to "9", the records are "5" and none, and undoing them backwards unsets it, then
  // restores "5".
  for (auto it = env_.rbegin(); it != env_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
  env_.clear();
}

VkPipeState AsyncTest::state(GfxShader *vs, GfxShader *fs) {
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.vs = vs;
  s.fs = fs;
  return s;
}

Pipe *AsyncTest::entry(const VkPipeState &s) {
  GKey k;
  gkey_fill(&s, &k);
  u64 h = key_hash(&k, sizeof k);
  plat_mutex_lock(&g_pipe.lock);
  Pipe *p = pipe_find(&k, sizeof k, h);
  plat_mutex_unlock(&g_pipe.lock);
  return p;
}

void AsyncTest::set_env(const char *name, const char *value) {
  const char *was = getenv(name);
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  env_.push_back({name, was ? std::optional<std::string>(was) : std::nullopt});
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

void AsyncTest::run_clock(const std::atomic<bool> &done) {
  while (!done.load()) {
    fake_clock_ms += 1000;
    // Broadcasting under the lock means a waiter that read the old time while holding it is
    // already asleep on done_cv, so it cannot miss the wake-up.
    plat_mutex_lock(&g_pipe.lock);
    plat_cond_broadcast(&done_cv);
    plat_mutex_unlock(&g_pipe.lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
