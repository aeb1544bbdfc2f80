// Updates, Start, Stop and the device volume from a game thread while the render thread mixes
// frames as fast as it can: the renderer lock keeps every frame and every update whole (the
// thread sanitizer build checks the same run for races).
#include <gtest/gtest.h>

#include <atomic>

#include "audio/audren_out_int.h"
#include "tests/audio/audio_fixture.h"

namespace {

std::atomic<u64> g_now{1};
u64 now_fn(void) { return g_now.load(); }
void wait_fn(u64 ns) {
  g_now.fetch_add(ns);
  plat_yield();
}

u32 word(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

TEST(AudrenRace, UpdatesStartStopAndVolumeAgainstTheRenderThread) {
  low_reset();
  AudrenClock saved = audren_clock;
  audren_clock = {now_fn, wait_fn};
  AudrenParameter p = test_params();
  AudioRenderer *r = audren_open(&p, 0, 0);
  int16_t *wave = static_cast<int16_t *>(low_alloc(2 * 4800));
  for (int k = 0; k < 4800; k++) wave[k] = (int16_t)(k * 7);
  for (int i = 0; i < 150; i++) {
    UpdateBuilder b(p, rev_word(':'));
    route_to_device(b, 2, 1);
    AudrenVoiceIn &v = b.voices[0];
    v.in_use = 1;
    v.is_new = i == 0;
    v.sample_format = FMT_PCM16;
    v.sample_rate = 44100;
    v.channel_count = 1;
    v.pitch = 1;
    v.volume = 1;
    v.splitter_id = 0xFFFFFFFFu;
    v.wave_buffers[i % 4] = {low_addr(wave), 2 * 4800, 0, 4800, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 4; k++)
      if (k != i % 4) v.wave_buffers[k].sent = 1;
    u8 *out = send_update(r, b);
    ASSERT_EQ(word(out + 60), 944u) << i;
    if (i % 10 == 0) audren_set_running(r, (i / 10) % 2 == 0);
    audren_out.audio_out_device_set_volume((float)(i % 3) / 2);
  }
  audren_set_running(r, 0);
  EXPECT_EQ(r->state.load(), 1u);
  audren_close(r);
  audren_clock = saved;
}

}  // namespace
