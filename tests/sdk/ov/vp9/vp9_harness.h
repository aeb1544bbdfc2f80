// The movie decoder driven from the host: its overrides called with a Cpu whose registers point
// at host buffers, system events that are plain flags, and the build's test streams.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_int.h"
#include "tests/sdk/ov/vp9/vp9_flag_events.h"

namespace vp9test {

// A guest thread's registers (its own, or a running guest thread's) and room for arguments past
// x7, which go just below the stack pointer as a guest caller puts them.
struct Caller {
  std::unique_ptr<Cpu> own;
  Cpu *c;
  alignas(16) u64 stack_mem[1024] = {};
  Caller() : own(new Cpu{}), c(own.get()) {}
  explicit Caller(Cpu *guest) : c(guest) {}
  template <typename... A>
  u64 call(const char *sym, A... a) {
    const RtHostEntry *e = hostfn_override(sym);
    EXPECT_NE(e, nullptr) << sym;
    if (!e) return ~0ull;
    const u64 v[] = {(u64)a...};
    const u64 sp = own ? reinterpret_cast<u64>(stack_mem + 1024) : c->sp;
    c->sp = (sp - 128) & ~15ull;
    for (size_t i = 0; i < sizeof...(A); ++i) {
      if (i < 8) c->x[i] = v[i];
      else reinterpret_cast<u64 *>(c->sp)[i - 8] = v[i];
    }
    e->fn(c);
    c->sp = sp;
    return c->x[0];
  }
};

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::string data_path(const char *name) { return std::string(KZV_VP9_DATA_DIR) + "/" + name; }

struct IvfFrame {
  std::string data;
  i64 pts;
};

// The frames of an IVF file (32-byte header, then 12-byte frame headers); empty when it is not one.
inline std::vector<IvfFrame> ivf_frames(const std::string &path, u16 *w = nullptr, u16 *h = nullptr) {
  const std::string b = read_file(path);
  std::vector<IvfFrame> out;
  if (b.size() < 32 || b.compare(0, 4, "DKIF") != 0) return out;
  if (w) memcpy(w, b.data() + 12, 2);
  if (h) memcpy(h, b.data() + 14, 2);
  size_t at = 32;
  while (at + 12 <= b.size()) {
    u32 size;
    i64 pts;
    memcpy(&size, b.data() + at, 4);
    memcpy(&pts, b.data() + at + 4, 8);
    at += 12;
    if (size > b.size() - at) break;
    out.push_back({b.substr(at, size), pts});
    at += size;
  }
  return out;
}

// vpxdec's planar I420 picture k of a w x h stream, as NV12 (luma, then U,V interleaved).
inline std::string i420_as_nv12(const std::string &planes, int k, int w, int h) {
  const size_t cw = (size_t)(w + 1) / 2, ch = (size_t)(h + 1) / 2, ys = (size_t)w * h;
  const size_t frame = ys + 2 * cw * ch;
  if (planes.size() < frame * (size_t)(k + 1)) return {};
  const char *p = planes.data() + frame * (size_t)k;
  std::string out(p, ys);
  for (size_t i = 0; i < cw * ch; ++i) {
    out += p[ys + i];
    out += p[ys + cw * ch + i];
  }
  return out;
}

// A 64-byte guest decoder record, a pool record per slot and the event records.
struct Movie {
  Caller g;
  alignas(16) u8 record[64] = {};
  alignas(16) u8 pools[2][32] = {};
  u64 ready = 0;

  explicit Movie(u32 w, u32 h, Cpu *guest = nullptr) : g(guest ? Caller(guest) : Caller()) {
    EXPECT_EQ(g.call(ov_sym::codec_InitializeVp9Decoder_work, record, 0, 4096, 0, w, h, 2, 0, 1), 0u);
    for (int s = 0; s < 2; ++s)
      EXPECT_EQ(g.call(ov_sym::codec_RegisterVp9DecoderBuffer, record, s, pools[s], 0), 0u);
    g.call(ov_sym::codec_GetVp9DecoderSubmissionReadyEvent, &ready, record);
  }
  ~Movie() { g.call(ov_sym::codec_FinalizeVp9Decoder, record); }

  // Submits, waiting on the ready event's throttle as the game does (bounded: a hang fails).
  u64 submit(const std::string &data, i64 pts, bool eos = false) {
    u64 taken = 0;
    for (int i = 0; i < 2000; ++i) {
      const u64 r = g.call(ov_sym::codec_SubmitVp9DecoderInputBuffer, &taken, record, data.data(),
                           (u64)data.size(), pts, eos);
      if (r != 0x1C266F) return r;
      plat_sleep_ms(5);
    }
    return 0x1C266F;
  }
  struct Out {
    int slot;
    u64 sync[2];
  };
  Out acquire() {
    Out o{-1, {0, 0}};
    EXPECT_EQ(g.call(ov_sym::codec_AcquireVp9DecoderOutputBuffer, &o.slot, o.sync, record), 0u);
    return o;
  }
  // Waits (bounded) until the sync point is reached; false when it never is.
  bool reached(const Out &o) {
    for (int i = 0; i < 4000; ++i) {
      if (g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync) == 1) return true;
      plat_sleep_ms(1);
    }
    return false;
  }
  void release(const Out &o) { g.call(ov_sym::codec_ReleaseVp9DecoderOutputBuffer, record, o.slot, o.sync); }
  // The slot's picture read as NV12 with tight planes.
  std::string read_nv12(int slot, u32 w, u32 h) {
    const size_t cw = (w + 1) & ~1u, ch = (h + 1) / 2;
    std::string out((size_t)w * h + cw * ch, '\0');
    g.call(ov_sym::codec_ReadDecoderOutputImageNv12, pools[slot], 0, 0, 0, w, h, out.data(), w,
           (u64)w * h, out.data() + (size_t)w * h, cw, cw * ch);
    return out;
  }
};

}  // namespace vp9test
