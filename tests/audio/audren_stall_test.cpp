// The render thread as the output ring's writer, held between frames by the test: a stall of
// the thread starves the callback (counted once, then the prefill must be reached again), a Stop
// drops what the thread had queued, and the thread's own floating-point mode flushes denormals.
#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <atomic>
#include <semaphore>

#include "audio/audren_out_int.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/out_fixture.h"

namespace {

std::atomic<u64> g_now{1};
u64 now_fn(void) { return g_now.load(); }
void wait_fn(u64 ns) { g_now.fetch_add(ns); }

// The thread's steps: after each tick it says so and waits to be let go (while held is set).
std::counting_semaphore<1 << 20> g_go{0}, g_ticked{0};
std::atomic<bool> g_held{true};
std::atomic<unsigned> g_csr{0};
OutRing *g_ring;
u64 g_written;  // frames the thread has pushed (the render thread only)

void on_tick(AudioRenderer *, u64 tick) {
#if defined(__SSE2__)
  if (tick == 0) g_csr.store(_mm_getcsr() | 0x80000000u);  // the high bit: read at all
#else
  (void)tick;
#endif
  if (!g_held.load()) return;
  g_ticked.release();
  g_go.acquire();
}

// The thread's frames go to the test's ring, each sample numbered by its frame: 1, 2, 3, ...
void push(AudioRenderer *, const float *, int frames, int) {
  g_ring->push(1.0f + (float)g_written, frames);
  g_written += (u64)frames;
}
void set_running(AudioRenderer *, int on) { audio_out_set_running(g_ring->o.get(), on); }
void nothing(AudioRenderer *) {}
int two(void) { return 2; }
float one(void) { return 1.0f; }
void no_volume(float) {}

class AudrenStall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_clock = audren_clock;
    audren_clock = {now_fn, wait_fn};
    audren_tick_hook = on_tick;
    audren_out = {nothing, nothing, set_running, push, two, one, one, no_volume};
    g_held.store(true);
    g_written = 0;
    g_csr.store(0);
  }
  void TearDown() override {
    if (r) close();
    audren_tick_hook = nullptr;
    audren_clock = saved_clock;
    audren_out_reset();
  }
  // Opens a renderer of `samples` per frame writing into ring, and waits for its first tick
  // (stopped: no frame).
  void open(int samples) {
    AudrenParameter p = test_params();
    p.sample_count = samples;
    g_ring = &ring;
    ring.o->frame = samples;
    r = audren_open(&p, 0, 0);
    g_ticked.acquire();
  }
  // Lets the thread run n more ticks and waits until they are done.
  void step(int n) {
    for (int i = 0; i < n; i++) {
      g_go.release();
      g_ticked.acquire();
    }
  }
  void close() {
    g_held.store(false);
    g_go.release();
    audren_close(r);
    r = nullptr;
  }
  AudrenClock saved_clock{};
  OutRing ring{4};
  AudioRenderer *r = nullptr;
};

bool silent(const std::vector<float> &v) {
  for (float x : v)
    if (x != 0.0f) return false;
  return true;
}

TEST_F(AudrenStall, AStalledRenderThreadCountsOneUnderrunAndRearmsThePrefill) {
  open(240);
  audren_set_running(r, 1);
  step(4);  // four frames: the prefill
  std::vector<float> got = ring.pull(512);
  for (int f = 0; f < 512; f++) ASSERT_EQ(got[f], 1.0f + f);
  // The thread is held: the callback gets the 448 frames left and 64 of silence.
  got = ring.pull(512);
  for (int f = 0; f < 448; f++) ASSERT_EQ(got[f], 513.0f + f);
  for (int f = 448; f < 512; f++) ASSERT_EQ(got[f], 0.0f);
  EXPECT_EQ(ring.o->underruns.load(), 1u);
  EXPECT_EQ(ring.o->missing_frames.load(), 64u);
  // Still held: silence, and no second underrun.
  EXPECT_TRUE(silent(ring.pull(512)));
  EXPECT_EQ(ring.o->underruns.load(), 1u);
  // Three frames are less than the prefill: nothing is taken.
  step(3);
  EXPECT_TRUE(silent(ring.pull(512)));
  EXPECT_EQ(ring.held(), 720u);
  step(1);
  got = ring.pull(512);
  for (int f = 0; f < 512; f++) ASSERT_EQ(got[f], 961.0f + f);
  EXPECT_EQ(ring.o->underruns.load(), 1u);
  EXPECT_EQ(ring.o->missing_frames.load(), 64u);
}

TEST_F(AudrenStall, AStopWithThreeThousandFramesQueuedPlaysNoneOfThem) {
  open(250);
  audren_set_running(r, 1);
  step(12);
  ASSERT_EQ(ring.held(), 3000u);
  audren_set_running(r, 0);
  step(2);  // stopped: the thread ticks without writing
  EXPECT_EQ(g_written, 3000u);
  EXPECT_TRUE(silent(ring.pull(1024)));
  audren_set_running(r, 1);
  step(4);
  std::vector<float> got = ring.pull(1000);
  for (int f = 0; f < 1000; f++) ASSERT_EQ(got[f], 3001.0f + f) << "frame " << f;
  EXPECT_EQ(ring.o->callback_nonzero.load(), 1000u);
}

#if defined(__SSE2__)
// The effects' tails decay through denormals; the render thread treats them as zero whatever
// mode the thread that opened the renderer was in.
TEST_F(AudrenStall, TheRenderThreadFlushesDenormalsToZero) {
  const unsigned before = _mm_getcsr();
  _mm_setcsr(before & ~0x8040u);
  open(240);
  _mm_setcsr(before);
  const unsigned csr = g_csr.load();
  ASSERT_NE(csr, 0u) << "the tick hook did not run";
  EXPECT_EQ(csr & 0x8000u, 0x8000u) << "flush to zero";
  EXPECT_EQ(csr & 0x0040u, 0x0040u) << "denormals are zero";
}
#endif

}  // namespace
