// The host stream decoder on the game's stream object: chunks of a frame decode into the output
// window, pieces of a block wait in the staging buffer, the next source size is mirrored into the
// game's context, and every failure leaves the object failed with the game's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sdk/ov/zstd/zstd_files.h"
#include "tests/sdk/ov/zstd/zstd_host.h"

namespace {

using zt::Bytes;

constexpr u64 kCtxBytes = ZSTD_NEXT_MIRROR + 8;

// A game stream object at the start of a frame, its context, staging buffer and output window.
struct Obj {
  ZstdStreamObj *o;
  u8 *ctx, *staging, *out;
  u64 addr() const { return zt::addr(o); }
  u64 mirror() const { return *reinterpret_cast<const u64 *>(ctx + ZSTD_NEXT_MIRROR); }
};

Obj new_obj(u64 out_cap, i32 staging_cap = 1 << 17) {
  zt::LowMem &m = zt::LowMem::get();
  Obj s{reinterpret_cast<ZstdStreamObj *>(m.alloc(sizeof(ZstdStreamObj))), m.alloc(kCtxBytes),
        m.alloc((u64)staging_cap), m.alloc(out_cap)};
  s.o->state = ZSTD_ST_START;
  s.o->out = zt::addr(s.out);
  s.o->space = (i32)out_cap;
  s.o->ctx = zt::addr(s.ctx);
  s.o->staging = zt::addr(s.staging);
  s.o->staging_cap = staging_cap;
  return s;
}

class ZstdStream : public ::testing::Test {
 protected:
  void SetUp() override {
    zt::use_stand_in();
    zt::LowMem::get().reset();
    ASSERT_NE(zt::LowMem::get().alloc(16), nullptr) << "no memory below the guest end at 1 GiB";
    text = zt::data_file("text.zst");
    content = zt::data_file("text.bin");
    ASSERT_FALSE(text.empty());
    src = zt::LowMem::get().copy(text);
  }
  Bytes text, content;
  u8 *src = nullptr;
};

// After the header, chunks of any size: each answer is the content still to come, the mirror
// names the next piece's size while the frame runs and 0 at its end.
TEST_F(ZstdStream, ChunksDecodeThroughTheStagingBuffer) {
  const u64 head = ZSTD_FRAMEHEADERSIZE_MAX;
  for (u64 chunk : {(u64)1, (u64)7, (u64)100, (u64)1339, (u64)4000, (u64)text.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    Obj s = new_obj(content.size());
    i32 r = zt::stream(s.addr(), zt::addr(src), head);
    ASSERT_EQ(s.o->state, ZSTD_ST_HOST);
    EXPECT_EQ(s.o->mirror, zt::addr(s.ctx));
    for (u64 at = head; at < text.size() && r >= 0; at += chunk) {
      const u64 n = std::min<u64>(chunk, text.size() - at);
      const i32 before = s.o->left;
      r = zt::stream(s.addr(), zt::addr(src) + at, n);
      EXPECT_LE(r, before);
      EXPECT_EQ(r, s.o->left);
      if (at + n < text.size()) EXPECT_NE(s.mirror(), 0u) << "at " << at;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s.o->state, ZSTD_ST_DONE);
    EXPECT_EQ(s.mirror(), 0u);
    EXPECT_EQ(s.o->space, 0);
    EXPECT_EQ(Bytes(s.out, s.out + content.size()), content);
    EXPECT_EQ(zt::guest_side().calls[1], 0);
  }
  EXPECT_EQ(zstd_stream_count(), 0);
}

// Bytes after the end of the frame in the same call: the stream is broken. The game must see a
// failure (-1) with the object failed, not "finished" (-3).
TEST_F(ZstdStream, BytesAfterTheFrameFail) {
  Bytes more = text;
  more.insert(more.end(), {1, 2, 3, 4});
  u8 *at = zt::LowMem::get().copy(more);
  Obj s = new_obj(content.size());
  EXPECT_EQ(zt::stream(s.addr(), zt::addr(at), more.size()), ZSTD_STREAM_FAILED);
  EXPECT_EQ(s.o->state, ZSTD_ST_FAILED);
  EXPECT_EQ(zt::stream(s.addr(), zt::addr(at), 4), ZSTD_STREAM_FAILED);
  EXPECT_EQ(zstd_stream_count(), 0);
}

// A block that decodes to more than the frame declared: the content still to come would go
// negative and read as an answer of its own (-3 is "finished") while the frame is still open.
// The stream fails instead, whether the block comes whole or through the staging buffer.
TEST_F(ZstdStream, ABlockPastTheDeclaredContentSizeFails) {
  // 256 bytes declared, a 1 KiB window, then a raw block of 259 that is not the last one.
  Bytes frame = {0x28, 0xb5, 0x2f, 0xfd, 0x40, 0x00, 0x00, 0x00, 0x18, 0x08, 0x00};
  frame.resize(frame.size() + 259, 'x');
  u8 *at = zt::LowMem::get().copy(frame);
  for (u64 first : {(u64)frame.size(), (u64)8, (u64)100}) {
    SCOPED_TRACE("first call of " + std::to_string(first) + " bytes");
    Obj s = new_obj(1024);
    i32 r = zt::stream(s.addr(), zt::addr(at), first);
    if (first < frame.size()) {
      EXPECT_EQ(r, 256);
      r = zt::stream(s.addr(), zt::addr(at) + first, frame.size() - first);
    }
    EXPECT_EQ(r, ZSTD_STREAM_FAILED);
    EXPECT_EQ(s.o->state, ZSTD_ST_FAILED);
    EXPECT_GE(s.o->left, 0);
    EXPECT_EQ(zstd_stream_count(), 0);
  }
  EXPECT_EQ(zt::guest_side().calls[1], 0);
}

// A finished or failed object answers at once and touches nothing, not even the source.
TEST_F(ZstdStream, FinishedAndFailedObjectsAnswerWithoutTouchingTheirBuffers) {
  for (u8 state : {ZSTD_ST_DONE, ZSTD_ST_FAILED}) {
    Obj s = new_obj(64);
    s.o->state = state;
    s.o->left = 77;
    s.o->staging_fill = 5;
    const ZstdStreamObj before = *s.o;
    const i32 r = zt::stream(s.addr(), 0, 1000);
    EXPECT_EQ(r, state == ZSTD_ST_DONE ? ZSTD_STREAM_FINISHED : ZSTD_STREAM_FAILED);
    EXPECT_EQ(memcmp(&before, s.o, sizeof before), 0);
    EXPECT_EQ(zt::guest_side().calls[1], 0);
  }
}

TEST_F(ZstdStream, FailuresLeaveTheObjectFailed) {
  const Bytes nosize = zt::data_file("nosize.zst");
  Bytes corrupt = text;
  corrupt[3000] ^= 0x5A;
  u8 *nosize_at = zt::LowMem::get().copy(nosize), *corrupt_at = zt::LowMem::get().copy(corrupt);
  const struct Case {
    const char *what;
    u8 *src;
    u64 size, out_cap;
    i32 staging_cap, want;
  } cases[] = {
      {"output window too small", src, text.size(), content.size() - 1, 1 << 17, ZSTD_STREAM_NO_ROOM},
      {"staging buffer smaller than a block", src, 1000, content.size(), 100, ZSTD_STREAM_FAILED},
      {"corrupt block", corrupt_at, corrupt.size(), content.size(), 1 << 17, ZSTD_STREAM_FAILED},
      {"no content size in the header", nosize_at, nosize.size(), content.size(), 1 << 17, ZSTD_STREAM_FAILED},
      {"not a frame", src + 100, 1000, content.size(), 1 << 17, ZSTD_STREAM_FAILED},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Obj s = new_obj(k.out_cap, k.staging_cap);
    EXPECT_EQ(zt::stream(s.addr(), zt::addr(k.src), k.size), k.want);
    EXPECT_EQ(s.o->state, ZSTD_ST_FAILED);
    EXPECT_EQ(zstd_stream_count(), 0);
  }
  EXPECT_EQ(zt::guest_side().calls[1], 0);
}

// What the host does not take goes to the game's decoder with the same arguments.
TEST_F(ZstdStream, WhatTheHostDoesNotTakeGoesToTheGame) {
  zt::LowMem &m = zt::LowMem::get();
  ZstdGameDict *outside = reinterpret_cast<ZstdGameDict *>(m.alloc(sizeof(ZstdGameDict)));
  *outside = ZstdGameDict{0, ZSTD_GUEST_END - 8, 4096};
  Obj staged = new_obj(content.size());
  staged.o->staging_fill = 3;  // the game's decoder holds the first bytes of a header
  Obj running = new_obj(content.size());
  running.o->state = ZSTD_ST_HOST;  // begun by the game's decoder: the host has no context for it
  const struct Case {
    const char *what;
    Obj s;
    u64 size, ddict;
    bool check;
  } cases[] = {
      {"a header in pieces", new_obj(content.size()), 3, 0, false},
      {"a prepared dictionary outside the guest range", new_obj(content.size()), text.size(), zt::addr(outside),
       false},
      {"a prepared dictionary in the last guest bytes", new_obj(content.size()), text.size(), ZSTD_DDICT_LAST + 1,
       false},
      {"a header the game staged", staged, text.size() - 3, 0, false},
      {"check mode", new_obj(content.size()), text.size(), 0, true},
      {"a frame the game began", running, 100, 0, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    zstd_set_check_mode(k.check ? 1 : 0);
    zt::guest_side().calls[1] = 0;
    zt::guest_side().answer = 0xFFFFFFFE;
    const ZstdStreamObj before = *k.s.o;
    EXPECT_EQ(zt::stream(k.s.addr(), zt::addr(src), k.size, k.ddict), -2);
    EXPECT_EQ(zt::guest_side().calls[1], 1);
    const u64 want[4] = {k.s.addr(), zt::addr(src), k.size, k.ddict};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zt::guest_side().regs[1][i], want[i]) << "x" << i;
    EXPECT_EQ(memcmp(&before, k.s.o, sizeof before), 0);
  }
  zstd_set_check_mode(0);
  EXPECT_EQ(zstd_stream_count(), 0);
}

// 64 objects decode on the host at once; the 65th goes to the game until one of them finishes.
TEST_F(ZstdStream, SixtyFourObjectsAtOnce) {
  const u64 head = ZSTD_FRAMEHEADERSIZE_MAX;
  std::vector<Obj> objs;
  for (int i = 0; i < ZSTD_STREAMS + 1; ++i) {
    objs.push_back(new_obj(content.size()));
    zt::stream(objs.back().addr(), zt::addr(src), head);
  }
  EXPECT_EQ(zstd_stream_count(), ZSTD_STREAMS);
  EXPECT_EQ(zt::guest_side().calls[1], 1);
  EXPECT_EQ(objs.back().o->state, ZSTD_ST_START);
  EXPECT_EQ(zt::stream(objs[0].addr(), zt::addr(src) + head, text.size() - head), 0);
  EXPECT_EQ(zstd_stream_count(), ZSTD_STREAMS - 1);
  zt::stream(objs.back().addr(), zt::addr(src), head);
  EXPECT_EQ(objs.back().o->state, ZSTD_ST_HOST);
  for (Obj &s : objs) {
    if (s.o->state == ZSTD_ST_HOST) EXPECT_EQ(zt::stream(s.addr(), zt::addr(src) + head, text.size() - head), 0);
    EXPECT_EQ(Bytes(s.out, s.out + content.size()), content);
  }
  EXPECT_EQ(zstd_stream_count(), 0);
}

}  // namespace
