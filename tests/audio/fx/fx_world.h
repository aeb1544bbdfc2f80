// A small world for the effect tests: a mix's buffers, the frame that names them, a stretch of
// fake guest memory for the auxiliary and capture rings, and records built from their structs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_fx_int.h"
#include "tests/support/child.h"

template <class T>
std::vector<u8> fx_wire(const T &record) {
  std::vector<u8> w(AUDIO_FX_WIRE, 0);
  memcpy(w.data(), &record, sizeof record);
  return w;
}

struct FxWorld {
  static constexpr u64 GUEST_BASE = 0x40000000;
  std::vector<std::vector<float>> buffers;
  std::vector<float *> ptrs;
  std::vector<u8> guest;  // fake guest memory at GUEST_BASE
  AudioFxFrame frame;
  u32 reported = 0;

  FxWorld(u32 count, u32 samples, int revision = 15) : buffers(count, std::vector<float>(samples)) {
    for (auto &b : buffers) ptrs.push_back(b.data());
    frame.buf = ptrs.data();
    frame.buffer_count = count;
    frame.frame = samples;
    frame.revision = revision;
    frame.guest = &FxWorld::guest_at;
    frame.guest_ctx = this;
    frame.reported = &reported;
  }
  static u8 *guest_at(void *ctx, u64 addr, u64 size);
  // A guest block of a 128-byte header and capacity samples; returns its guest address.
  u64 ring_block(u32 capacity);
  u8 *host(u64 addr) { return guest.data() + (addr - GUEST_BASE); }
  u32 word(u64 block, u32 at);
  void set_word(u64 block, u32 at, u32 v);
  i32 sample(u64 block, u32 i);
  void set_sample(u64 block, u32 i, i32 v);
};

// Runs fn in a child and expects it to end through the fatal path with exactly text.
void expect_fatal(const std::function<void()> &fn, const std::string &text);

// Runs n frames of an impulse (1.0 at sample 0 of in) through fn, which processes one frame
// of the world's buffers, and returns what buffer out held over the frames.
std::vector<float> fx_response(FxWorld &w, u32 in, u32 out, u32 frames,
                               const std::function<void()> &fn);
