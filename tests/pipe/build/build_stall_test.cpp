// KZV_PIPE_STALL: builds whose vertex or fragment shader key begins with a prefix sleep.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/build/build_int.h"
#include "tests/pipe/store/store_world.h"

namespace {

std::vector<u32> g_slept;
// Takes the place of the real sleep, so the cases of 60000 ms finish at once.
void note_sleep(u32 ms) { g_slept.push_back(ms); }

struct StallCase {
  const char *name;
  const char *value;  // null: unset
  bool with_fs;
  u32 slept;          // 0: no sleep
  const char *shader;  // the 16 digits logged
};

// Works on two shaders with known keys and calls the stall step directly, so nothing is built.
class Stall : public ::testing::TestWithParam<StallCase> {
 protected:
  void SetUp() override {
    vs_ = raw_shader(R"({"stage":"vs"})");
    fs_ = raw_shader(R"({"stage":"ps"})");
    memset(vs_->key, 0xab, 32);
    memset(fs_->key, 0xcd, 32);
    // The last byte differs from the rest, so the whole-key case, which ends in 01, matches only
    // if the comparison reaches the final digits.
    vs_->key[31] = 0x01;
    build_test_reset();
    vk_pipe_build_hooks_reset();
    // Has to follow the reset of the hooks, which would otherwise remove it.
    vk_pipe_build_hooks.sleep_ms = note_sleep;
    g_slept.clear();
  }
  void TearDown() override {
    unsetenv("KZV_PIPE_STALL");
    // Forgets the setting this test made the code read, so the next test starts from its own
    // environment.
    build_test_reset();
    vk_pipe_build_hooks_reset();
    shader_free(vs_);
    shader_free(fs_);
  }
  GfxShader *vs_ = nullptr, *fs_ = nullptr;
};

TEST_P(Stall, SleepsForMatchingKeys) {
  const StallCase &sc = GetParam();
  if (sc.value)
    setenv("KZV_PIPE_STALL", sc.value, 1);
  else
    unsetenv("KZV_PIPE_STALL");
  testing::internal::CaptureStderr();
  pipe_test_stall(vs_, sc.with_fs ? fs_ : nullptr);
  const std::string out = testing::internal::GetCapturedStderr();
  // Without a sleep there must be no log line either.
  if (!sc.slept) {
    EXPECT_TRUE(g_slept.empty());
    EXPECT_EQ(out.find("KZV_PIPE_STALL"), std::string::npos) << out;
    return;
  }
  ASSERT_EQ(g_slept.size(), 1u);
  EXPECT_EQ(g_slept[0], sc.slept);
  const std::string line = std::string("vk_pipeline: KZV_PIPE_STALL: a build with shader ") + sc.shader + " sleeps " +
                           std::to_string(sc.slept) + " ms";
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

// A value is a key prefix, optionally followed by a colon and a time in milliseconds; without a
// time 60000 applies. The log shows the first 16 digits of the key however long the prefix was, so
// the whole-key case expects the same text as "abab". An empty prefix, as in ":40", matches
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Settings, Stall,
    ::testing::Values(StallCase{"unset", nullptr, true, 0, ""}, StallCase{"empty", "", true, 0, ""},
                      StallCase{"vertex_default_time", "abab", true, 60000, "abababababababab"},
                      StallCase{"vertex_whole_key", "ababababababababababababababababababababababababababababababab01",
                                true, 60000, "abababababababab"},
                      StallCase{"fragment_with_time", "cdcd:25", true, 25, "cdcdcdcdcdcdcdcd"},
                      StallCase{"fragment_absent", "cdcd:25", false, 0, ""},
                      StallCase{"upper_case_never_matches", "ABAB", true, 0, ""},
                      StallCase{"time_without_prefix", ":40", true, 0, ""}),
    [](const auto &i) { return std::string(i.param.name); });

// The setting is read once; a change takes effect only after it is forgotten.
TEST_F(Stall, ReadOnce) {
  // The first call reads "abab:5" and sleeps 5. The change to "cdcd:7" is not seen, so the
  // fragment shader alone does not sleep and the vertex shader sleeps 5 again. After stall_forget
  // the new value is read and the fragment shader sleeps 7.
  setenv("KZV_PIPE_STALL", "abab:5", 1);
  pipe_test_stall(vs_, fs_);
  setenv("KZV_PIPE_STALL", "cdcd:7", 1);
  pipe_test_stall(nullptr, fs_);
  pipe_test_stall(vs_, fs_);
  stall_forget();
  pipe_test_stall(nullptr, fs_);
  EXPECT_EQ(g_slept, (std::vector<u32>{5, 5, 7}));
}

}  // namespace
