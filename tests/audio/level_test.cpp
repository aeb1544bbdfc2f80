/*
 * Drives the audio output without a device and checks what its level trace prints and counts. Each
 * test runs in a child process, so the changed environment and trace bits stay there, and the
 * parent searches the captured output. Frames are 1000 samples long at 48 kHz, which makes 240
 * calls one five-second period.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_out_int.h"
#include "core/base/host.h"
#include "tests/support/child.h"

namespace {

// With the audio trace on, the output logs its first nonzero frame once and every five seconds
// of frames the level and the ring's counts, then starts the sums over.
TEST(AudioLevel, TraceLogsTheFirstSoundAndFiveSecondLevels) {
  ChildResult r = run_in_child([] {
    setenv("KZV_AUDIO", "none", 1);
    setenv("KZV_AUDIO_CHANNELS", "2", 1);
    unsetenv("KZV_AUDIO_RAW");
    audio_out_test_reset();
    rt_trace |= RT_TRACE_AUDIO;
    std::unique_ptr<AudioOut> o(new AudioOut());
    audio_out_open(o.get(), 48000, 1000, 1);
    std::vector<float> silent(2000, 0.0f), sound(2000, 0.5f), peak(2000, -0.5f);
    // One negative sample sets the first period's peak, which shows that the peak is taken from
    // magnitudes: -0.75 is logged as 0.7500.
    peak[7] = -0.75f;
    // Call 0 is silent, so the first sound comes at k = 1 with the count 1 + 7 = 8. The first
    // period's rms is about sqrt(0.25 x 239 / 240) = 0.4990. Its report at k = 239 shows 239000
    // written frames, as that call's own frame is not yet counted.
    for (int k = 0; k < 480; k++) {
      const float *s = k == 0 ? silent.data() : k == 100 ? peak.data() : sound.data();
      if (audio_out_frame(o.get(), s, (u64)k + 7)) printf("reported at %d\n", k);
    }
    printf("level_frames=%llu level_count=%llu\n", (unsigned long long)o->level_frames,
           (unsigned long long)o->level_count);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *line :
       {"audio: first nonzero output after 8 frames\n",
        "audio: level rms 0.4990 peak 0.7500 over 5.0 s; written 239000 frames, underruns 0, overruns 0, "
        "missing frames 0, callback frames 0 (nonzero 0)\n",
        "audio: level rms 0.5000 peak 0.5000 over 5.0 s; written 479000 frames, underruns 0, overruns 0, "
        "missing frames 0, callback frames 0 (nonzero 0)\n",
        "reported at 239\nreported at 479\nlevel_frames=0 level_count=0\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  size_t first = r.output.find("first nonzero");
  // A second match would mean the message was repeated.
  EXPECT_EQ(r.output.find("first nonzero", first + 1), std::string::npos) << r.output;
}

// Without the trace nothing is summed and nothing is said.
TEST(AudioLevel, NoTraceNoLevel) {
  ChildResult r = run_in_child([] {
    setenv("KZV_AUDIO", "none", 1);
    setenv("KZV_AUDIO_CHANNELS", "2", 1);
    unsetenv("KZV_AUDIO_RAW");
    audio_out_test_reset();
    rt_trace &= ~(u32)RT_TRACE_AUDIO;
    std::unique_ptr<AudioOut> o(new AudioOut());
    audio_out_open(o.get(), 48000, 1000, 1);
    std::vector<float> sound(2000, 0.5f);
    int reported = 0;
    // 300 calls go past the 240 of one period, so a report would have had its chance to appear.
    for (int k = 0; k < 300; k++) reported += audio_out_frame(o.get(), sound.data(), (u64)k);
    printf("reported=%d level_frames=%llu wr=%llu\n", reported, (unsigned long long)o->level_frames,
           (unsigned long long)o->wr.load());
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("reported=0 level_frames=0 wr=300000\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("audio: level"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("first nonzero"), std::string::npos) << r.output;
}

}  // namespace
