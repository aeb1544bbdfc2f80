// Entries that answer from other records or with a fixed value, the HDR metadata getters' out
// parameters, and that every entry of the area has an implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_proc_names.h"
#include "tests/gfx/objstate/obj_call.h"

namespace {

TEST(Gen2Entries, EveryNameOfTheAreaIsImplemented) {
  int n = 0;
  for (const QgxProcName &p : qgx_proc_names) {
    if (std::string(p.group) != "gen2") continue;
    ++n;
    GuestFn fn = qgx_proc_entry(p.name);
    EXPECT_TRUE(fn && fn != qgx_default_entry) << p.name;
  }
  EXPECT_EQ(n, 78);
}

struct Answer {
  const char *name;
  u64 want;
};

// Registers hold junk, as the game leaves them.
TEST(Gen2Entries, FixedAnswers) {
  const Answer cases[] = {
      {"qgxDeviceRegisterFastClearColorIndex", 0},  {"qgxDeviceRegisterFastClearColoriIndex", 0},
      {"qgxDeviceRegisterFastClearColoruiIndex", 0}, {"qgxDeviceRegisterFastClearStencil", 0},
      {"qgxQueueGetTotalRayTracingMemoryUsed", 0},   {"qgxWindowBuilderGetColorSpace", 0},
      {"qgxMultisampleStateGetCoverageTruncationEnable", 0}, {"qgxQueueWaitSync", 1},
  };
  alignas(16) u8 obj[64];
  memset(obj, 0x3C, sizeof obj);
  for (const Answer &a : cases) {
    Cpu r = call(a.name, obj, {kJunk | 7, kJunk | 9, kJunk | 11});
    EXPECT_EQ(r.x[0], a.want) << a.name;
  }
  for (u8 b : obj) ASSERT_EQ(b, 0x3C);
}

TEST(Gen2Entries, RayTracingMemorySizeWritesZeroWhenAsked) {
  alignas(8) u32 out[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(call("qgxQueueBuilderGetRayTracingMemorySize", out, {addr(out)}).x[0], 0u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0xFFFFFFFFu);
  Cpu r = call("qgxQueueBuilderGetRayTracingMemorySize", out, {0});
  EXPECT_EQ(r.x[0], 0u);
}

TEST(Gen2Entries, GettersReadTheOtherRecords) {
  alignas(16) u8 dev[64], devb[64], poolb[64], bufb[64];
  memset(dev, 0xEE, sizeof dev);
  memset(devb, 0xEE, sizeof devb);
  memset(poolb, 0xEE, sizeof poolb);
  memset(bufb, 0xEE, sizeof bufb);
  ((dev_t_ *)dev)->flags = 0x80000005u;
  ((dev_builder_t *)devb)->flags = 0xF0000003u;
  ((pool_builder_t *)poolb)->dev = 0x123456789Aull;
  ((buf_builder_t *)bufb)->dev = 0xABCDEF0123ull;
  EXPECT_EQ(call("qgxDeviceGetFlags", dev).x[0], 0x80000005u);
  EXPECT_EQ(call("qgxDeviceBuilderGetFlags", devb).x[0], 0xF0000003u);
  EXPECT_EQ(call("qgxMemoryPoolBuilderGetDevice", poolb).x[0], 0x123456789Aull);
  EXPECT_EQ(call("qgxBufferBuilderGetDevice", bufb).x[0], 0xABCDEF0123ull);
}

// Out-parameters 1 to `count`: the first seven in x1..x7, the rest on the guest stack. Every
// third address is 0 and is skipped; the floats given are all overwritten with 0.0.
void hdr_case(const char *name, int count) {
  float out[10];
  for (float &f : out) f = 42.0f;
  u64 a[11] = {};
  for (int i = 1; i <= count; ++i) a[i] = i % 3 == 0 ? 0 : addr(&out[i - 1]);
  alignas(16) u64 stack[4] = {a[8], a[9], a[10], 0x5EED};
  Cpu c{};
  alignas(16) u8 obj[64] = {};
  c.x[0] = addr(obj);
  for (int i = 1; i <= 7; ++i) c.x[i] = a[i];
  c.sp = addr(stack);
  qgx_proc_entry(name)(&c);
  for (int i = 1; i <= 10; ++i) {
    float want = i <= count && i % 3 != 0 ? 0.0f : 42.0f;
    EXPECT_EQ(out[i - 1], want) << name << " parameter " << i;
  }
  EXPECT_EQ(c.x[0], addr(obj)) << name;
}

TEST(Gen2Entries, HdrMetadataGettersZeroTheirOutParameters) {
  hdr_case("qgxWindowBuilderGetHdrContentMetadata", 2);
  hdr_case("qgxWindowGetHdrContentMetadata", 2);
  hdr_case("qgxWindowBuilderGetHdrDisplayMetadata", 10);
  hdr_case("qgxWindowGetHdrDisplayMetadata", 10);
}

}  // namespace
