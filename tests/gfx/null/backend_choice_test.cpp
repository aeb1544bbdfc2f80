#include <gtest/gtest.h>

#include "core/base/host.h"
#include "core/boot/rt_entry.h"
#include "gfx/cap/cap_record_int.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/support/fatal_case.h"

namespace {

GfxBackend fake_vulkan = {"vulkan"};
GfxBackend fake_captured = {"vulkan (captured)"};
int wraps;

const GfxBackend *count_wrap(const GfxBackend *be) {
  wraps++;
  return be == &fake_vulkan ? &fake_captured : be;
}

// Puts the choice, the registered table, the capture hook and the configured gpu back.
struct Choice : ::testing::Test {
  const char *gpu = rt_config()->gpu;
  void SetUp() override { wraps = 0; }
  void TearDown() override {
    rt_config()->gpu = gpu;
    gfx_set_vulkan_backend(nullptr);
    gfx_set_cap_wrap(nullptr);
    gfx_backend_forget();
  }
  const GfxBackend *choose(const char *name) {
    rt_config()->gpu = name;
    gfx_backend_forget();
    return gfx_backend();
  }
};

TEST_F(Choice, NullConfigurationGivesTheNullTable) {
  gfx_set_vulkan_backend(&fake_vulkan);
  const GfxBackend *be = choose("null");
  EXPECT_EQ(be, &gfx_null_backend);
  EXPECT_STREQ(be->name, "null");
}

TEST_F(Choice, VulkanTablePassesThroughTheCaptureHookOnce) {
  gfx_set_vulkan_backend(&fake_vulkan);
  EXPECT_EQ(choose("vulkan"), &fake_vulkan);  // the default hook returns it unchanged
  gfx_set_cap_wrap(count_wrap);
  for (const char *gpu : {"vulkan", (const char *)nullptr}) {
    wraps = 0;
    EXPECT_EQ(choose(gpu), &fake_captured);
    EXPECT_EQ(gfx_backend(), &fake_captured);  // kept, not chosen again
    EXPECT_EQ(wraps, 1);
  }
}

// At start the program puts the capture recorder in the hook, unless a tool that measures the
// back end has put its own wrapper there first.
TEST_F(Choice, TheRecorderWrapsUnlessAWrapperWasSetFirst) {
  setenv("KZV_CAPTURE", "1", 1);
  gfx_set_vulkan_backend(&fake_vulkan);
  gfx_set_cap_wrap(count_wrap);
  rt_diag_hooks_install();
  EXPECT_EQ(choose("vulkan"), &fake_captured);
  EXPECT_EQ(wraps, 1);
  gfx_set_cap_wrap(nullptr);
  cap_record_test_reset(nullptr);
  rt_diag_hooks_install();
  EXPECT_STREQ(choose("vulkan")->name, "vulkan (captured)");
  EXPECT_EQ(wraps, 1);
  unsetenv("KZV_CAPTURE");
  cap_record_test_reset(nullptr);
}

TEST_F(Choice, KeptAfterTheConfigurationChanges) {
  EXPECT_EQ(choose("null"), &gfx_null_backend);
  gfx_set_vulkan_backend(&fake_vulkan);
  rt_config()->gpu = "vulkan";
  EXPECT_EQ(gfx_backend(), &gfx_null_backend);
}

class ChoiceFatal : public FatalCases {};
TEST_P(ChoiceFatal, EndsTheProcess) { expect_fatal(GetParam()); }
const FatalCase kChoiceFatal[] = {
    {"no_vulkan", [] {
       rt_config()->gpu = "vulkan";
       gfx_set_vulkan_backend(nullptr);
       gfx_backend_forget();
       gfx_backend();
     },
     "gfx: no Vulkan back end in this build"},
    {"no_vulkan_by_default", [] {
       rt_config()->gpu = nullptr;
       gfx_set_vulkan_backend(nullptr);
       gfx_backend_forget();
       gfx_backend();
     },
     "gfx: no Vulkan back end in this build"},
};
INSTANTIATE_TEST_SUITE_P(BackendChoice, ChoiceFatal, ::testing::ValuesIn(kChoiceFatal), fatal_case_name);

// ---- Hooks other components replace ----

int async_on() { return 1; }
u64 replayed_seven() { return 7; }
pool_t *flushed_pool;
u64 flushed_off, flushed_size;
void note_flush(pool_t *pool, u64 off, u64 size) {
  flushed_pool = pool;
  flushed_off = off;
  flushed_size = size;
}

TEST(Hooks, DefaultsAndReplacements) {
  EXPECT_EQ(gfx_replay_async(), 0);
  u64 n = qgx_submit_count();
  EXPECT_EQ(qgx_submit_count_raise(), n + 1);
  EXPECT_EQ(gfx_replayed_submits(), n + 1);  // everything submitted counts as replayed
  pool_t pool = {};
  qgx_pool_flushed(&pool, 1, 2);  // the default does nothing

  gfx_set_replay_async(async_on);
  gfx_set_replayed_submits(replayed_seven);
  qgx_set_pool_flushed(note_flush);
  EXPECT_EQ(gfx_replay_async(), 1);
  EXPECT_EQ(gfx_replayed_submits(), 7u);
  qgx_pool_flushed(&pool, 0x40, 0x80);
  EXPECT_EQ(flushed_pool, &pool);
  EXPECT_EQ(flushed_off, 0x40u);
  EXPECT_EQ(flushed_size, 0x80u);

  gfx_set_replay_async(nullptr);
  gfx_set_replayed_submits(nullptr);
  qgx_set_pool_flushed(nullptr);
  EXPECT_EQ(gfx_replay_async(), 0);
  EXPECT_EQ(gfx_replayed_submits(), qgx_submit_count());
  flushed_pool = nullptr;
  qgx_pool_flushed(&pool, 1, 2);
  EXPECT_EQ(flushed_pool, nullptr);
}

}  // namespace
