// The movie decoder end to end from the host: streams made by vpxenc decode to vpxdec's planes,
// through submission, output slots, sync points and NV12 reads.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "core/diag/seqwatch.h"
#include "core/patch/frame_step.h"
#include "sdk/ov/ov_movie.h"
#include "tests/sdk/ov/vp9/vp9_harness.h"

namespace {

using namespace vp9test;

class Vp9Decode : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_config()->gpu = "null";  // reads tell the graphics front end what they wrote
    vp9_test_events(FakeEvents::set());
  }
  void TearDown() override { vp9_test_events(nullptr); }
};

u32 u16_at(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8; }

struct Props {
  i32 w, h, w2, h2, cs;
  i64 pts;
  u8 eos;
};

Props props(Movie &m, int slot) {
  Props p{-1, -1, -1, -1, -1, -1, 0xEE};
  EXPECT_EQ(m.g.call(ov_sym::codec_GetVp9DecoderOutputBufferProperties, &p.w, &p.h, &p.w2, &p.h2, &p.cs,
                     &p.pts, &p.eos, m.record, slot),
            0u);
  return p;
}

TEST_F(Vp9Decode, StreamsDecodeToTheReferencePlanesWithTimestampsAndTheEndOfStream) {
  for (const char *name : {"s64", "odd", "narrow"}) {
    SCOPED_TRACE(name);
    u16 w = 0, h = 0;
    const std::vector<IvfFrame> frames = ivf_frames(data_path((std::string(name) + ".ivf").c_str()), &w, &h);
    const std::string ref = read_file(data_path((std::string(name) + ".i420").c_str()));
    ASSERT_GE(frames.size(), 3u);
    const u64 ends = seqwatch_movie_ends();
    Movie m(w, h);
    std::string last;
    for (size_t k = 0; k <= frames.size(); ++k) {
      const bool eos = k == frames.size();
      const i64 pts = 1000 * (i64)k;
      ASSERT_EQ(m.submit(eos ? std::string() : frames[k].data, pts, eos), 0u) << k;
      const Movie::Out o = m.acquire();
      ASSERT_TRUE(m.reached(o)) << k;
      const Props p = props(m, o.slot);
      EXPECT_EQ(p.w, w);
      EXPECT_EQ(p.h, h);
      EXPECT_EQ(p.w2, w);
      EXPECT_EQ(p.h2, h);
      EXPECT_EQ(p.cs, 0);
      EXPECT_EQ(p.pts, pts) << k;
      EXPECT_EQ(p.eos, eos ? 1 : 0) << k;
      const std::string want = eos ? last : i420_as_nv12(ref, (int)k, w, h);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(m.read_nv12(o.slot, w, h) == want) << "picture " << k << " differs";
      last = want;
      m.release(o);
    }
    EXPECT_EQ(seqwatch_movie_ends() - ends, 1u);
    EXPECT_EQ(u16_at(m.pools[0]), 0u) << "the pool record is the game's";
  }
}

// A movie played as the game plays it, one picture out at a time, is decoded into the buffers of
// released pictures: past the first two, no frame allocates one.
TEST_F(Vp9Decode, FramesReuseTheBuffersOfReleasedPictures) {
  u16 w = 0, h = 0;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s64.ivf"), &w, &h);
  ASSERT_GE(frames.size(), 3u);
  Movie m(w, h);
  const u64 before = vp9_test_picture_allocs();
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t k = 0; k < frames.size(); ++k) {
      ASSERT_EQ(m.submit(frames[k].data, (i64)k), 0u);
      const Movie::Out o = m.acquire();
      ASSERT_TRUE(m.reached(o)) << k;
      m.release(o);
    }
  }
  EXPECT_EQ(vp9_test_picture_allocs() - before, 2u);
}

// Two slots out at once, released newest first: the older slot still shows its picture.
TEST_F(Vp9Decode, ReleasingASlotKeepsThePictureAnotherAcquiredSlotShows) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s64.ivf"), &w, &h);
  const std::string ref = read_file(data_path("s64.i420"));
  ASSERT_GE(frames.size(), 3u);
  Movie m(w, h);
  ASSERT_EQ(m.submit(frames[0].data, 0), 0u);
  ASSERT_EQ(m.submit(frames[1].data, 1), 0u);
  const Movie::Out a = m.acquire(), b = m.acquire();
  ASSERT_TRUE(m.reached(a));
  ASSERT_TRUE(m.reached(b));
  ASSERT_NE(a.slot, b.slot);
  m.release(b);
  EXPECT_TRUE(m.read_nv12(a.slot, w, h) == i420_as_nv12(ref, 0, w, h)) << "the first picture went";
  EXPECT_EQ(props(m, a.slot).pts, 0);
  m.release(a);
  // Frames no slot shows are freed; the newest decoded one stays.
  EXPECT_EQ(vp9_test_kept(m.record), 1);
}

TEST_F(Vp9Decode, PicturesNotIn8Bit420AreRefusedWithTheErrorLine) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s444.ivf"), &w, &h);
  ASSERT_FALSE(frames.empty());
  Movie m(w, h);
  testing::internal::CaptureStderr();
  ASSERT_EQ(m.submit(frames[0].data, 0), 0u);
  vp9_test_drain(m.record);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(": picture not in 8-bit 4:2:0 ("), std::string::npos) << log;
  const Movie::Out o = m.acquire();
  EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 0u) << "a picture was made";
}

// A damaged key frame whose header asks for 12206x10010 pictures: the codec would allocate its
// reference frames at that size, gigabytes. It is refused with the error line and makes no picture.
TEST_F(Vp9Decode, AKeyFrameFarLargerThanTheDecoderIsRefusedWithTheErrorLine) {
  static const unsigned char bytes[] = {
      0xa2, 0x49, 0x83, 0x42, 0x00, 0x5f, 0x5a, 0x4e, 0x32, 0x76, 0x7a, 0x32, 0x6f, 0x65, 0x34, 0x32, 0x53,
      0x65, 0x74, 0x47, 0x72, 0x61, 0x70, 0x68, 0x69, 0x63, 0x73, 0x53, 0x63, 0x61, 0x6c, 0x65, 0x43, 0x68,
      0x61, 0x6e, 0x67, 0x65, 0x64, 0x4e, 0x6f, 0x74, 0x69, 0x66, 0x69, 0x63, 0x61, 0x74, 0x69, 0x6f, 0x6e,
      0x45, 0x6e, 0x61, 0x62, 0x6c, 0x65, 0x64, 0x45, 0x62, 0xdf, 0xff, 0xff, 0xff, 0x68, 0x77, 0xa7, 0x7e};
  const std::string packet(reinterpret_cast<const char *>(bytes), sizeof bytes);
  Movie m(64, 64);
  testing::internal::CaptureStderr();
  ASSERT_EQ(m.submit(packet, 0), 0u);
  vp9_test_drain(m.record);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(": frame too large (12206x10010, the decoder takes up to 4096x4096)"), std::string::npos) << log;
  const Movie::Out o = m.acquire();
  EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 0u) << "a picture was made";
}

// Frame headers written bit by bit, most significant first, padded to 40 bytes with ones.
struct Header {
  std::string b;
  int bits = 0;
  Header &put(u32 v, int n) {
    for (int i = n - 1; i >= 0; --i, ++bits) {
      if (bits % 8 == 0) b += '\0';
      if ((v >> i) & 1) b.back() = (char)(b.back() | 0x80 >> (bits % 8));
    }
    return *this;
  }
  std::string done() const {
    std::string out = b;
    out.resize(40, '\xff');
    return out;
  }
};

// Marker, profile 0, not shown again, frame type, shown, not error resilient.
std::string inter_frame(u32 w, u32 h) {
  Header f;
  f.put(2, 2).put(0, 2).put(0, 1).put(1, 1).put(1, 1).put(0, 1);
  f.put(0, 2).put(1, 8).put(0, 12);  // frame context kept, refreshes, three references
  f.put(0, 3).put(w - 1, 16).put(h - 1, 16);  // no reference's size: a size of its own
  return f.done();
}

std::string key_frame(u32 w, u32 h) {
  Header f;
  f.put(2, 2).put(0, 2).put(0, 1).put(0, 1).put(1, 1).put(0, 1);
  f.put(0x498342, 24).put(1, 3).put(0, 1);  // sync code, colour space and range
  f.put(w - 1, 16).put(h - 1, 16);
  return f.done();
}

// Frames joined into one packet with a superframe index (four-byte sizes).
std::string superframe(const std::vector<std::string> &frames) {
  std::string out;
  const char marker = (char)(0xc0 | 3 << 3 | (int)(frames.size() - 1));
  std::string index(1, marker);
  for (const std::string &f : frames) {
    out += f;
    for (int i = 0; i < 4; ++i) index += (char)(f.size() >> (8 * i));
  }
  return out + index + marker;
}

// After a key frame the codec takes inter frames up to 16 times its size in each direction;
// a frame that gives its own size must meet the decoder's cap as a key frame does, whichever
// frame of a packet it is. Each packet is refused with the error line and makes no picture.
TEST_F(Vp9Decode, EveryFrameThatNamesASizeFarLargerThanTheDecoderIsRefused) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s720.ivf"), &w, &h);
  ASSERT_GE(frames.size(), 1u);
  const std::string &key = frames[0].data;
  const struct Case {
    const char *what;
    std::vector<std::string> packets;
  } cases[] = {
      {"an inter frame after the key frame", {key, inter_frame(16384, 9216)}},
      {"an inter frame in a superframe after the key frame", {superframe({key, inter_frame(16384, 9216)})}},
      {"a key frame second in a superframe", {superframe({key, key_frame(16384, 9216)})}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(64, 64);
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < c.packets.size(); ++i) ASSERT_EQ(m.submit(c.packets[i], (i64)i), 0u);
    vp9_test_drain(m.record);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(": frame too large (16384x9216, the decoder takes up to 4096x4096)"), std::string::npos)
        << log;
    const Movie::Out first = m.acquire();
    if (c.packets.size() > 1) {
      ASSERT_TRUE(m.reached(first)) << "the key frame alone decodes";
      m.release(first);
      const Movie::Out second = m.acquire();
      EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, second.sync), 0u) << "a picture was made";
    } else {
      EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, first.sync), 0u) << "a picture was made";
    }
  }
}

// Bytes after the end of a packet's frame are never decoded as a frame of their own: a frame
// there would reach the codec with a size nobody read. The key frame decodes as if alone.
TEST_F(Vp9Decode, APacketWithoutAnIndexDecodesItsFirstFrameOnly) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s720.ivf"), &w, &h);
  ASSERT_GE(frames.size(), 1u);
  Movie m(64, 64);
  testing::internal::CaptureStderr();
  ASSERT_EQ(m.submit(frames[0].data + inter_frame(16384, 9216), 0), 0u);
  vp9_test_drain(m.record);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::regex_search(log, std::regex("codec: VP9 decoder [0-9]+: "))) << "an error line";
  const Movie::Out o = m.acquire();
  ASSERT_TRUE(m.reached(o)) << log;
  const Props p = props(m, o.slot);
  EXPECT_EQ(p.w, 1280);
  EXPECT_EQ(p.h, 720);
}

TEST_F(Vp9Decode, AFourthPacketInFlightIsBusyUntilAFrameIsAcquired) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s64.ivf"), &w, &h);
  ASSERT_GE(frames.size(), 4u);
  Movie m(w, h);
  EXPECT_TRUE(FakeEvents::is_set(m.ready)) << "room to submit at the start";
  for (int k = 0; k < 3; ++k) ASSERT_EQ(m.submit(frames[k].data, k), 0u);
  vp9_test_drain(m.record);
  u64 taken = 77;
  EXPECT_EQ(m.g.call(ov_sym::codec_SubmitVp9DecoderInputBuffer, &taken, m.record, frames[3].data.data(),
                     (u64)frames[3].data.size(), 3, 0),
            0x1C266Fu);
  EXPECT_FALSE(FakeEvents::is_set(m.ready));
  m.acquire();
  EXPECT_TRUE(FakeEvents::is_set(m.ready));
  EXPECT_EQ(m.submit(frames[3].data, 3), 0u);
}

TEST_F(Vp9Decode, ARequestedSyncPointEventIsSignalledWhenItsFrameIsDecoded) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s64.ivf"), &w, &h);
  ASSERT_FALSE(frames.empty());
  u64 ev_record[4] = {};
  Movie::Out o;
  {
    Movie m(w, h);
    m.g.call(ov_sym::syncpt_sdk_CreateSyncPointEvent, ev_record);
    ASSERT_NE(ev_record[0], 0u);
    o = m.acquire();  // before the frame exists
    m.g.call(ov_sym::syncpt_sdk_RequestSyncPointEvent, ev_record, o.sync);
    EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPointEvent, ev_record), 0u);
    EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 0u);
    ASSERT_EQ(m.submit(frames[0].data, 0), 0u);
    bool signalled = false;
    for (int i = 0; i < 4000 && !signalled; ++i) {
      signalled = m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPointEvent, ev_record) == 1;
      if (!signalled) plat_sleep_ms(1);
    }
    EXPECT_TRUE(signalled);
    EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 1u);
    o.sync[1] += 1000;
    EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 0u);
    m.g.call(ov_sym::syncpt_sdk_DestroySyncPointEvent, ev_record);
    EXPECT_EQ(ev_record[0], 0u);
  }
  Caller g;
  EXPECT_EQ(g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 1u) << "a finalised decoder's sync point";
}

// A flush racing the decoder thread: queued packets go, what was decoded stays, and the new
// decoder starts again from a key frame.
TEST_F(Vp9Decode, AFlushWhileDecodingDropsTheQueueAndDecodesOnFromAKeyFrame) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s720.ivf"), &w, &h);
  ASSERT_GE(frames.size(), 3u);
  Movie m(w, h);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(m.submit(frames[k].data, k), 0u);
  m.g.call(ov_sym::codec_FlushVp9Decoder, m.record);
  vp9_test_drain(m.record);
  const int kept = vp9_test_kept(m.record);
  EXPECT_LE(kept, 3);
  // Frames decoded before the flush keep their numbers; the key frame after it is the next one.
  Movie::Out outs[3];
  for (int k = 0; k < kept; ++k) {
    outs[k] = m.acquire();
    EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, outs[k].sync), 1u);
    m.release(outs[k]);
  }
  ASSERT_EQ(m.submit(frames[0].data, 100), 0u);
  const Movie::Out o = m.acquire();
  ASSERT_TRUE(m.reached(o));
  EXPECT_EQ(props(m, o.slot).pts, 100);
}

// A wide movie marks a movie on screen while its frames are read, and keeps the cup guard up
// while it plays and for 300 ticks after its finalisation.
TEST_F(Vp9Decode, AWideMovieKeepsTheMovieGuardsUp) {
  u16 w, h;
  const std::vector<IvfFrame> frames = ivf_frames(data_path("s720.ivf"), &w, &h);
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(w, 1280);
  auto tick = [](int n) {
    for (int i = 0; i < n; ++i) frame_step_present(0, 1);
  };
  tick(400);  // past any guard an earlier test left
  ASSERT_FALSE(ov_movie_playing());
  ASSERT_FALSE(ov_cup_movie_guard());
  {
    Movie m(w, h);
    EXPECT_TRUE(ov_cup_movie_guard());
    ASSERT_EQ(m.submit(frames[0].data, 0), 0u);
    const Movie::Out o = m.acquire();
    ASSERT_TRUE(m.reached(o));
    std::vector<u8> luma(64 * 16), chroma(64 * 8);
    m.g.call(ov_sym::codec_ReadDecoderOutputImageNv12, m.pools[o.slot], 0, 0, 0, 64, 16, luma.data(), 64,
             luma.size(), chroma.data(), 64, chroma.size());
    EXPECT_TRUE(ov_movie_playing());
    tick(29);
    EXPECT_TRUE(ov_movie_playing()) << "29 ticks after the last read";
    tick(1);
    EXPECT_FALSE(ov_movie_playing()) << "30 ticks after the last read";
    EXPECT_TRUE(ov_cup_movie_guard());
  }
  tick(299);
  EXPECT_TRUE(ov_cup_movie_guard()) << "settling after the end";
  tick(1);
  EXPECT_FALSE(ov_cup_movie_guard());
}

}  // namespace
