/*
 * Saves, settles and restores the pipeline registry's flags around a test, runs device tests in a
 * child process and counts messages in its output. SetUp stores the flags before all_static
 * overwrites them, and TearDown writes them back through the same list, flag_at. The flags live in
 * the global g_pipe, so one that a test changes but the list lacks would carry over into the next
 * test.
 */
#include "tests/pipe/reg/reg_world.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gfx/vk/device/vk_device.h"

namespace {

int every_feature(VkFormat, VkFormatFeatureFlags *have) {
  *have = 0xFFFFFFFFu;
  return 1;
}

// Index 13 is the first to give null, which ends the loops over the flags. The list must not
// outgrow the 16 places of saved_.
int *flag_at(int i) {
  PipeGlobals &P = g_pipe;
  int *const f[] = {&P.dyn_vi,     &P.dyn_clamp, &P.dyn_poly,        &P.dyn_blend_en, &P.dyn_blend_eq,
                    &P.dyn_wmask,  &P.dyn_a2c,   &P.f_logic_op,      &P.f_depth_clamp, &P.f_fill_non_solid,
                    &P.f_dual_src, &P.indep,     &P.vs_outs_all};
  return i < (int)(sizeof f / sizeof f[0]) ? f[i] : nullptr;
}

}  // namespace

void RegFlags::SetUp() {
  for (int i = 0; flag_at(i); ++i) saved_[i] = *flag_at(i);
  all_static();
  answers = {every_feature, every_feature};
  vk_pipe_state_answers_set(&answers);
}

void RegFlags::TearDown() {
  // The answers are a member of the fixture, so the pointer to them is dropped before the fixture
  // goes.
  vk_pipe_state_answers_set(nullptr);
  for (int i = 0; flag_at(i); ++i) *flag_at(i) = saved_[i];
}

void RegFlags::all_static() {
  for (int i = 0; flag_at(i); ++i) *flag_at(i) = 0;
  PipeGlobals &P = g_pipe;
  P.f_logic_op = P.f_depth_clamp = P.f_fill_non_solid = P.f_dual_src = 1;
}

ChildResult reg_child(const std::vector<std::pair<const char *, const char *>> &env, const std::function<int()> &body) {
  ChildResult r = run_in_child([&] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    // The pipeline cache and key file of this child alone, not the shared game folder's.
    setenv("KZV_PIPELINE_CACHE", (test_dir("reg_child") + "/pipeline-cache.bin").c_str(), 1);
    for (const auto &e : env) {
      if (e.second)
        setenv(e.first, e.second, 1);
      else
        unsetenv(e.first);
    }
    int code = body();
    vk_pipeline_shutdown();
    vk_shutdown();
    // Read after both shutdowns, so errors they raise count too. 99 replaces only a zero code,
    // which keeps the body's own failure visible.
    if (!code && vk_validation_errors_total() != 0) code = 99;
    fflush(stdout);
    fflush(stderr);
    _exit(code);
  });
  // The child ends with _exit, so a race report would not change its exit code.
  EXPECT_EQ(r.output.find("ThreadSanitizer"), std::string::npos) << r.output;
  return r;
}

int reg_count(const std::string &out, const std::string &text) {
  int n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
  return n;
}
