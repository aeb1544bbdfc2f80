// The output ring: one writer (the render thread), one reader (SDL's callback), no lock. The
// writer publishes wr after copying; the reader publishes rd after copying, so neither side
// ever touches frames the other one still owns.
#include <algorithm>
#include <cstring>

#include "audio/audio_out_int.h"

namespace {

void ring_copy_in(AudioOut *o, u64 at, const float *src, int frames) {
  const int ch = o->ch;
  const u64 first = at % AUDIO_RING_FRAMES;
  const u64 head = std::min<u64>((u64)frames, AUDIO_RING_FRAMES - first);
  memcpy(o->ring + first * ch, src, head * ch * sizeof(float));
  if (head < (u64)frames) memcpy(o->ring, src + head * ch, (frames - head) * ch * sizeof(float));
}

// Copies n frames out of the ring and returns how many of them hold a nonzero sample.
u64 ring_copy_out(const AudioOut *o, u64 at, float *dst, u64 n) {
  const int ch = o->ch;
  u64 nonzero = 0;
  for (u64 f = 0; f < n; f++) {
    const float *src = o->ring + ((at + f) % AUDIO_RING_FRAMES) * ch;
    int any = 0;
    for (int c = 0; c < ch; c++) {
      dst[f * ch + c] = src[c];
      any |= src[c] != 0.0f;
    }
    nonzero += (u64)any;
  }
  return nonzero;
}

}  // namespace

int audio_ring_push(AudioOut *o, const float *samples, int frames) {
  const u64 wr = o->wr.load(std::memory_order_relaxed);  // only this side writes it
  if (o->device_ok) {
    const u64 rd = o->rd.load(std::memory_order_acquire);
    if (wr + (u64)frames - rd > AUDIO_RING_FRAMES) {
      o->overruns.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
  }
  ring_copy_in(o, wr, samples, frames);
  o->wr.store(wr + (u64)frames, std::memory_order_release);
  // Nobody reads without a device: the ring is emptied at once so that it never fills.
  if (!o->device_ok) o->rd.exchange(wr + (u64)frames, std::memory_order_acq_rel);
  return 1;
}

// The prefill is capped at a fill the writer can always reach: the writer only adds whole
// frames while they fit, so a ring that is never read stops growing somewhere above
// capacity - frame. A larger target (500 ms of 240-sample frames asks for 24000 frames, which
// the 16384-frame ring cannot hold) would never be met and the output would stay silent.
u64 audio_ring_prefill_need(const AudioOut *o, int frames) {
  const u64 want = std::max<u64>((u64)std::max(o->prefill, 0) * (u64)std::max(o->frame, 1), (u64)frames);
  const u64 reachable = AUDIO_RING_FRAMES - (u64)std::clamp(o->frame, 1, (int)AUDIO_RING_FRAMES) + 1;
  return std::min<u64>(want, reachable);
}

void audio_ring_pull(AudioOut *o, float *dst, int frames) {
  const int ch = o->ch;
  u64 rd = o->rd.load(std::memory_order_relaxed);  // only this side writes it
  const unsigned epoch = o->stop_epoch.load(std::memory_order_acquire);
  if (epoch != o->callback_epoch) {
    // What was queued before the Stop is dropped; flush_until was stored before the epoch rose.
    const u64 until = o->flush_until.load(std::memory_order_acquire);
    if (rd < until) {
      rd = std::min(until, o->wr.load(std::memory_order_acquire));
      o->rd.store(rd, std::memory_order_release);
    }
    o->callback_epoch = epoch;
    o->ready = 0;
  }
  const size_t bytes = (size_t)frames * ch * sizeof(float);
  if (!o->playing.load(std::memory_order_acquire)) {
    memset(dst, 0, bytes);
    o->ready = 0;
    o->rd.store(o->wr.load(std::memory_order_acquire), std::memory_order_release);
    return;
  }
  const u64 held = o->wr.load(std::memory_order_acquire) - rd;
  if (!o->ready) {
    if (held < audio_ring_prefill_need(o, frames)) {
      memset(dst, 0, bytes);
      return;
    }
    o->ready = 1;
  }
  const u64 n = std::min<u64>(held, (u64)frames);
  const u64 nonzero = ring_copy_out(o, rd, dst, n);
  if (nonzero) o->callback_nonzero.fetch_add(nonzero, std::memory_order_relaxed);
  if (n < (u64)frames) {
    memset(dst + n * ch, 0, ((u64)frames - n) * ch * sizeof(float));
    o->underruns.fetch_add(1, std::memory_order_relaxed);
    o->missing_frames.fetch_add((u64)frames - n, std::memory_order_relaxed);
    o->ready = 0;  // the prefill must be reached again
  }
  o->rd.store(rd + n, std::memory_order_release);
}

void audio_out_set_running(AudioOut *o, int running) {
  if (!running) {
    o->flush_until.store(o->wr.load(std::memory_order_acquire), std::memory_order_relaxed);
    // The release makes flush_until visible to the reader that sees the new epoch.
    o->stop_epoch.fetch_add(1, std::memory_order_release);
  }
  o->playing.store(running ? 1 : 0, std::memory_order_release);
}
