// The verdict of --probe-audio's render loop: a config and Start that answered 0, 200 updates
// that all answered 0, a mean period of one 5 ms audio frame within half a millisecond (both
// bounds excluded), and an elapsed frame count that grew by 196 to 202.
#include <gtest/gtest.h>

#include "probes/audio_probe_int.h"

namespace {

struct LoopCase {
  const char *name;
  aprobe::Loop loop;
  bool ok;
};

const LoopCase kCases[] = {
    {"on_time", {200, 0, 5.0, 1, 200}, true},
    {"just_under_the_top", {200, 0, 5.499, 1, 200}, true},
    {"just_over_the_bottom", {200, 0, 4.501, 1, 200}, true},
    {"drifted_to_5_5_ms", {200, 0, 5.5, 1, 200}, false},
    {"drifted_past_5_5_ms", {200, 0, 6.2, 1, 200}, false},
    {"too_fast", {200, 0, 4.5, 1, 200}, false},
    {"one_update_failed", {200, 1, 5.0, 1, 200}, false},
    {"fewest_frames", {200, 0, 5.0, 4, 200}, true},
    {"one_frame_too_few", {200, 0, 5.0, 5, 200}, false},
    {"most_frames", {200, 0, 5.0, 0, 202}, true},
    {"one_frame_too_many", {200, 0, 5.0, 0, 203}, false},
    {"frames_never_counted", {200, 0, 5.0, 0, 0}, false},
    {"loop_cut_short", {199, 0, 5.0, 1, 199}, false},
    {"config_or_start_refused", {200, 0, 5.0, 1, 200, 1}, false},
};

class AudioProbeLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(AudioProbeLoop, Verdict) {
  const LoopCase &c = GetParam();
  EXPECT_EQ(aprobe::loop_ok(c.loop), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioProbeLoop, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

}  // namespace
