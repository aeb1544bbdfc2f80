/*
 * Checks how the audio output turns its settings into a prefill, a channel count, a gain and a
 * device stream. The settings come from environment variables, from cfg_set for live changes, and
 * from SDL hints. Much of this state is shared by the whole process, so tests reset the output
 * before relying on fresh choices and put back what they changed. Cases that check log text run in
 * a child process, whose output the parent searches.
 */
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_out_int.h"
#include "core/base/cfg.h"
#include "gfx/present/win/gfx_win.h"
#include "tests/support/child.h"

namespace {

// The default is 20 ms, and one audio frame is 5 ms, rounded up: 7 ms gives 2 frames and 2.5 ms
// gives 1. Unset or empty text takes the default of 4 frames without being bad; text that is not
// entirely a number within 0..500 takes it with bad set.
TEST(AudioSettings, PrefillMillisecondsBecomeAudioFrames) {
  struct Case {
    const char *text;
    int frames, bad;
  } cases[] = {{nullptr, 4, 0}, {"", 4, 0},    {"7", 2, 0},  {"0", 0, 0},   {"20", 4, 0},
               {"500", 100, 0}, {"abc", 4, 1}, {"-1", 4, 1}, {"600", 4, 1}, {"nan", 4, 1},
               {"inf", 4, 1},   {"7ms", 4, 1}, {" 7", 4, 1}, {"2.5", 1, 0}};
  for (const Case &c : cases) {
    int bad = 0;
    EXPECT_EQ(audio_prefill_frames(c.text, &bad), c.frames) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(bad, c.bad) << (c.text ? c.text : "(unset)");
  }
}

int g_device_asked = 0;
int g_device_has = 2;
int device_channels() {
  g_device_asked++;
  return g_device_has;
}

// The channel count is decided once: the key, or the default device's count for "auto"; no
// device is asked for a fixed count or with the device turned off.
TEST(AudioSettings, ChannelCountFromTheKeyOrTheDefaultDevice) {
  struct Case {
    const char *key, *audio;
    int device, want, asked;
  } cases[] = {{"6", nullptr, 2, 6, 0},    {"auto", nullptr, 6, 6, 1}, {"auto", nullptr, 8, 6, 1},
               {"auto", nullptr, 2, 2, 1}, {"auto", "none", 6, 2, 0},  {"2", nullptr, 8, 2, 0},
               {nullptr, nullptr, 6, 6, 1}};
  audio_out_test_device_channels.store(device_channels);
  for (const Case &c : cases) {
    c.key ? setenv("KZV_AUDIO_CHANNELS", c.key, 1) : unsetenv("KZV_AUDIO_CHANNELS");
    c.audio ? setenv("KZV_AUDIO", c.audio, 1) : unsetenv("KZV_AUDIO");
    // The count is kept once decided, so without this reset the first case's 6 would answer for
    // the later ones.
    audio_out_test_reset();
    g_device_asked = 0;
    g_device_has = c.device;
    EXPECT_EQ(audio_output_channels(), c.want) << (c.key ? c.key : "(unset)") << " device " << c.device;
    EXPECT_EQ(audio_output_channels(), c.want);  // decided once
    // Checked after both calls, so a second query to the device would show up here as 2.
    EXPECT_EQ(g_device_asked, c.asked) << (c.key ? c.key : "(unset)") << " device " << c.device;
  }
  unsetenv("KZV_AUDIO_CHANNELS");
  unsetenv("KZV_AUDIO");
  // The hook goes before the last reset, so a later decision cannot reach the test's function.
  audio_out_test_device_channels.store(nullptr);
  audio_out_test_reset();
}

// Only NaN and the infinities become 0; negative values and values above 1 pass through unclamped.
// With host volume and background mute unset, the gain equals the device volume.
TEST(AudioSettings, DeviceVolumeKeepsFiniteValuesAndStoresZeroForOthers) {
  struct Case {
    float in, stored;
  } cases[] = {{0.5f, 0.5f},
               {2.0f, 2.0f},
               {-1.0f, -1.0f},
               {1e30f, 1e30f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {std::numeric_limits<float>::infinity(), 0.0f},
               {-std::numeric_limits<float>::infinity(), 0.0f}};
  unsetenv("KZV_VOLUME");
  unsetenv("KZV_BACKGROUND_MUTE");
  audio_out_test_reset();
  for (const Case &c : cases) {
    audio_device_set_volume(c.in);
    EXPECT_EQ(audio_device_volume(), c.stored) << c.in;
    EXPECT_EQ(audio_output_gain(), c.stored) << c.in;
  }
  audio_out_test_reset();
}

// KZV_VOLUME applies live, clamped to 0..100; a value that is no number keeps the default.
TEST(AudioSettings, HostVolumeFollowsTheSettingLive) {
  struct Case {
    const char *volume;
    float gain;
  } cases[] = {{"100", 1.0f}, {"50", 0.5f},   {"150", 1.0f}, {"-5", 0.0f},
               {"0", 0.0f},   {"loud", 1.0f}, {"25", 0.25f}};
  unsetenv("KZV_VOLUME");
  unsetenv("KZV_BACKGROUND_MUTE");
  audio_out_test_reset();
  // A device volume of 2 shows that the two volumes multiply and that only the host's is clamped:
  // "150" gives 2.0 x 1.0, and "25" gives 2.0 x 0.25 = 0.5.
  audio_device_set_volume(2.0f);
  for (const Case &c : cases) {
    // There is no reset between cases, so each gain must come from the setting as it stands now.
    cfg_set("KZV_VOLUME", c.volume);
    EXPECT_FLOAT_EQ(audio_output_gain(), 2.0f * c.gain) << c.volume;
  }
  cfg_set("KZV_VOLUME", "100");
  audio_out_test_reset();
}

// With background mute on the output is silent while the window has no focus and comes back
// with the focus; turning the setting off applies without a restart.
TEST(AudioSettings, BackgroundMuteFollowsTheFocus) {
  unsetenv("KZV_VOLUME");
  unsetenv("KZV_BACKGROUND_MUTE");
  audio_out_test_reset();
  cfg_set("KZV_VOLUME", "100");
  cfg_set("KZV_BACKGROUND_MUTE", "1");
  gfx_window_focus_changed(1);
  EXPECT_EQ(audio_output_gain(), 1.0f);
  gfx_window_focus_changed(0);
  EXPECT_EQ(audio_output_gain(), 0.0f);
  gfx_window_focus_changed(1);
  EXPECT_EQ(audio_output_gain(), 1.0f);
  gfx_window_focus_changed(0);
  // The window is still without focus here, so the gain of 1 can only come from turning the
  // setting off.
  cfg_set("KZV_BACKGROUND_MUTE", "0");
  EXPECT_EQ(audio_output_gain(), 1.0f);
  // The focus state outlives the test, so it is left as focused.
  gfx_window_focus_changed(1);
  audio_out_test_reset();
}

// The device is left out with KZV_AUDIO=none and with KZV_AUDIO_OFF set to anything, "0" too;
// otherwise SDL's dummy driver gives a stream.
TEST(AudioSettings, TheDeviceIsTurnedOffByEitherKey) {
  struct Case {
    const char *audio, *off;
    int device;
  } cases[] = {
      {"none", nullptr, 0}, {nullptr, "0", 0}, {nullptr, "1", 0}, {nullptr, nullptr, 1}, {"sdl", nullptr, 1}};
  // Override priority makes the dummy driver win over one chosen in the environment, so no sound
  // hardware is needed.
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
  setenv("KZV_AUDIO_CHANNELS", "2", 1);
  for (const Case &c : cases) {
    c.audio ? setenv("KZV_AUDIO", c.audio, 1) : unsetenv("KZV_AUDIO");
    c.off ? setenv("KZV_AUDIO_OFF", c.off, 1) : unsetenv("KZV_AUDIO_OFF");
    // A new state is opened for each case with no reset in between, so both keys have to be read
    // again at open.
    std::unique_ptr<AudioOut> o(new AudioOut());
    audio_out_open(o.get(), 48000, 240, 1);
    EXPECT_EQ(o->device_ok, c.device) << (c.audio ? c.audio : "-") << " " << (c.off ? c.off : "-");
    EXPECT_EQ(o->stream != nullptr, c.device == 1);
    EXPECT_EQ(o->ch, 2);
    EXPECT_EQ(o->prefill, 4);
    audio_out_close(o.get());
    EXPECT_EQ(o->stream, nullptr);
  }
  unsetenv("KZV_AUDIO");
  unsetenv("KZV_AUDIO_OFF");
  unsetenv("KZV_AUDIO_CHANNELS");
  SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
}

// What the output says at open, and the raw dump of every frame.
TEST(AudioSettings, OpenLogsItsChoicesAndDumpsRawFrames) {
  const std::string raw = test_dir("audio_raw") + "/out.f32";
  ChildResult r = run_in_child([&] {
    setenv("KZV_AUDIO", "none", 1);
    setenv("KZV_AUDIO_CHANNELS", "auto", 1);
    setenv("KZV_AUDIO_PREFILL_MS", "abc", 1);
    setenv("KZV_AUDIO_RAW", raw.c_str(), 1);
    audio_out_test_reset();
    std::unique_ptr<AudioOut> o(new AudioOut());
    audio_out_open(o.get(), 48000, 4, 1);
    // Four stereo frames. They are doubled in place after the first call, so the dump must hold
    // the original values followed by the doubled ones.
    float frame[8] = {0.25f, -0.5f, 1.0f, 2.0f, 0.0f, 0.0f, -1.0f, 0.125f};
    audio_out_frame(o.get(), frame, 1);
    for (float &x : frame) x *= 2.0f;
    audio_out_frame(o.get(), frame, 2);
    // Two calls of 4 frames give wr = 8, and rd keeps up with it although no callback reads.
    printf("prefill=%d wr=%llu rd=%llu\n", o->prefill, (unsigned long long)o->wr.load(),
           (unsigned long long)o->rd.load());
    audio_out_close(o.get());
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const std::string &line :
       {std::string("audio: stereo output (KZV_AUDIO_CHANNELS=auto, default device 0 channels)"),
        std::string("audio: KZV_AUDIO_PREFILL_MS=abc is not 0..500 ms: using 20"),
        std::string("audio: KZV_AUDIO=none: mixing without a device"),
        "audio: raw output to " + raw + " (float32, the output's channels)",
        std::string("prefill=4 wr=8 rd=8")})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  FILE *f = fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Room for one float more than the 16 expected, so a dump that is too long is noticed.
  float got[17];
  const size_t n = fread(got, sizeof(float), 17, f);
  fclose(f);
  ASSERT_EQ(n, 16u);
  const float want[16] = {0.25f, -0.5f, 1.0f, 2.0f, 0.0f, 0.0f, -1.0f, 0.125f,
                          0.5f,  -1.0f, 2.0f, 4.0f, 0.0f, 0.0f, -2.0f, 0.25f};
  for (int i = 0; i < 16; i++) EXPECT_EQ(got[i], want[i]) << i;
}

// SDL's audio that cannot start leaves the renderer mixing without sound, said once, never fatal.
TEST(AudioSettings, AnAudioSystemThatCannotStartMixesWithoutSound) {
  ChildResult r = run_in_child([] {
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    setenv("KZV_AUDIO_CHANNELS", "2", 1);
    unsetenv("KZV_AUDIO");
    unsetenv("KZV_AUDIO_OFF");
    unsetenv("KZV_AUDIO_RAW");
    audio_out_test_reset();
    std::unique_ptr<AudioOut> o(new AudioOut());
    audio_out_open(o.get(), 48000, 240, 1);
    std::vector<float> frame(480, 0.5f);
    // 100 x 240 = 24000 frames are more than the ring can hold, so zero overruns shows that frames
    // are let go when there is no device.
    for (int k = 0; k < 100; k++) audio_out_frame(o.get(), frame.data(), (u64)k);
    printf("device_ok=%d stream=%d wr=%llu rd=%llu overruns=%llu\n", o->device_ok, o->stream != nullptr,
           (unsigned long long)o->wr.load(), (unsigned long long)o->rd.load(),
           (unsigned long long)o->overruns.load());
    audio_out_close(o.get());
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The text inside the parentheses is the changeable reason, so the message is matched in two
  // pieces around it.
  EXPECT_NE(r.output.find("audio: SDL audio init failed ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("): mixing without sound"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("device_ok=0 stream=0 wr=24000 rd=24000 overruns=0\n"), std::string::npos)
      << r.output;
}

}  // namespace
