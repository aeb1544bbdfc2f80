// The test title's own sound: a timed run of the title opens an audio renderer through the SDK
// and its tune reaches the output, here mixed without a device into a raw dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

TEST(TitleTune, TimedRunOpensARendererAndPlaysTheTune) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("title_tune");
  const std::string raw = dir + "/out.f32";
  remove(raw.c_str());
  ChildResult r = run_kzv({"--seconds", "2"}, {"KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_PROFILE_DIR=" + dir,
                                               "KZV_NO_LAUNCHER=1", "KZV_GPU=null", "KZV_AUDIO=none",
                                               "KZV_AUDIO_RAW=" + raw});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("audren: renderer open 48000 Hz x240, mix buffers 2, voices 1"), std::string::npos)
      << r.output;
  FILE *f = fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr) << r.output;
  std::vector<float> s(1 << 22);
  s.resize(fread(s.data(), sizeof(float), s.size(), f));
  fclose(f);
  float peak = 0;
  size_t nonzero = 0;
  for (float v : s) {
    peak = std::max(peak, std::fabs(v));
    nonzero += v != 0.0f;
  }
  // Four notes of 0.15 s in both channels, at 6000 / 32768 of full scale, half into each channel.
  EXPECT_GE(nonzero, (size_t)(2 * 4 * 7200 * 9 / 10)) << r.output;
  EXPECT_NEAR(peak, 6000.0f / 32768.0f / 2.0f, 0.01f) << r.output;
}

}  // namespace
