// The movie decoder inside a running title: its system events are the title SDK's, made by the
// kernel, cleared, polled and put in a multi-wait holder through the SDK's own functions, and a
// stream decodes to vpxdec's planes through them.
#include <gtest/gtest.h>

#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "tests/kernel/kernel_world.h"
#include "tests/sdk/ov/vp9/vp9_harness.h"

namespace {

using namespace vp9test;

TEST(Vp9InTitle, AStreamDecodesThroughTheSdksSystemEvents) {
  in_title([](Cpu *c) {
    rt_config()->gpu = "null";
    u16 w = 0, h = 0;
    const std::vector<IvfFrame> frames = ivf_frames(data_path("s64.ivf"), &w, &h);
    const std::string ref = read_file(data_path("s64.i420"));
    ASSERT_GE(frames.size(), 3u);
    Movie m(w, h, c);
    ASSERT_NE(m.ready, 0u);
    u64 ev_record[2] = {};
    m.g.call(ov_sym::syncpt_sdk_CreateSyncPointEvent, ev_record);
    ASSERT_NE(ev_record[0], 0u);
    alignas(16) u64 holder[8] = {};
    m.g.call(ov_sym::syncpt_sdk_InitializeMultiWaitHolder, holder, ev_record);
    EXPECT_EQ(holder[0], ev_record[0]) << "the SDK's holder names the event";
    for (size_t k = 0; k <= frames.size(); ++k) {
      const bool eos = k == frames.size();
      ASSERT_EQ(m.submit(eos ? std::string() : frames[k].data, 1000 * (i64)k, eos), 0u) << k;
      const Movie::Out o = m.acquire();
      m.g.call(ov_sym::syncpt_sdk_RequestSyncPointEvent, ev_record, o.sync);
      EXPECT_TRUE(eventually(c, [&] { return m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPointEvent, ev_record) == 1; }))
          << "frame " << k << ": the event was not signalled";
      EXPECT_EQ(m.g.call(ov_sym::syncpt_sdk_TryWaitSyncPoint, o.sync), 1u);
      const std::string want = i420_as_nv12(ref, eos ? (int)k - 1 : (int)k, w, h);
      EXPECT_TRUE(m.read_nv12(o.slot, w, h) == want) << "picture " << k << " differs";
      m.release(o);
    }
    m.g.call(ov_sym::syncpt_sdk_CancelSyncPointEvent, ev_record);
    m.g.call(ov_sym::syncpt_sdk_DestroySyncPointEvent, ev_record);
    EXPECT_EQ(ev_record[0], 0u);
  });
}

}  // namespace
