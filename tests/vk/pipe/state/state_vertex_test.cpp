// Vertex formats, the vertex input of a state (instance divisors with and without the device's
// divisor support) and the blending rule, on devices with chosen format features.
#include <gtest/gtest.h>

#include <set>

#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

namespace {

std::set<VkFormat> no_vertex, no_blend;
int queries;
// Counts every call, so a test can see how often the code asks. A lacking format still gets a
// non-zero answer, the texel-buffer bit, so the code under test has to check the vertex-buffer bit
// itself. The return value 1 says that the device answered.
int fake_buffer(VkFormat f, VkFormatFeatureFlags *have) {
  ++queries;
  *have = no_vertex.count(f) ? VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT : VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT;
  return 1;
}
// Leaves queries alone, so that counter covers buffer features only. The attachment bit is set for
// each format; a format in no_blend differs only by its missing blend bit.
int fake_optimal(VkFormat f, VkFormatFeatureFlags *have) {
  *have = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  if (!no_blend.count(f)) *have |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
  return 1;
}
// Returns 0 for "no answer" and leaves the output unwritten, so a caller must not read the
// features after it.
int no_device(VkFormat, VkFormatFeatureFlags *) { return 0; }

class PipeStateDevice : public ::testing::Test {
 protected:
  // The argument dies with the call, so it is copied into the member first and the address handed
  // over belongs to the fixture.
  void use(VkPipeStateAnswers a) {
    answers = a;
    vk_pipe_state_answers_set(&answers);
  }
  void SetUp() override {
    no_vertex.clear();
    no_blend.clear();
    queries = 0;
    use({fake_buffer, fake_optimal});
    vk_pipe_state_defaults(&s);
  }
  // Withdraws the pointer to the answers member before the fixture that holds it is destroyed.
  void TearDown() override { vk_pipe_state_answers_set(nullptr); }
  // Packs one attribute word: format from bit 0, offset from bit 8, stream from bit 27. For
  // example attr(39, 12, 3) is 0x27 | 0xC00 | 0x18000000 = 0x18000C27. Nothing is masked: an
  // offset above 0x7FFFF (19 bits) would run into the stream.
  static u32 attr(u32 format, u32 offset, u32 stream) { return format | offset << 8 | stream << 27; }
  VkPipeStateAnswers answers{};
  VkPipeState s;
};

TEST_F(PipeStateDevice, VertexFormats) {
  const struct {
    u32 console;
    // In lacked, VK_FORMAT_UNDEFINED means that the device reads everything; otherwise it is the
    // one format put into no_vertex.
    VkFormat lacked, vk;
    // The component kind the lookup reports: 0 for formats read as float (normalised, scaled and
    // float), 1 for signed and 2 for unsigned integers.
    u8 type;
  } rows[] = {
      {1, VK_FORMAT_UNDEFINED, VK_FORMAT_R8_UNORM, 0},
      {3, VK_FORMAT_UNDEFINED, VK_FORMAT_R8_UINT, 2},
      {24, VK_FORMAT_UNDEFINED, VK_FORMAT_R32G32_SINT, 1},
      {41, VK_FORMAT_UNDEFINED, VK_FORMAT_R16G16B16A16_SFLOAT, 0},
      {62, VK_FORMAT_UNDEFINED, VK_FORMAT_A2B10G10R10_UINT_PACK32, 2},
      {85, VK_FORMAT_UNDEFINED, VK_FORMAT_R32_UINT, 2},
      {104, VK_FORMAT_UNDEFINED, VK_FORMAT_R32G32B32A32_SINT, 1},
      {100, VK_FORMAT_UNDEFINED, VK_FORMAT_R8G8B8A8_SSCALED, 0},
      {106, VK_FORMAT_UNDEFINED, VK_FORMAT_A2B10G10R10_SINT_PACK32, 1},
      {154, VK_FORMAT_UNDEFINED, VK_FORMAT_B8G8R8A8_UNORM, 0},
      // Three 8- or 16-bit components the device cannot read are read as four of the same kind.
      {25, VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0},
      {28, VK_FORMAT_R8G8B8_SINT, VK_FORMAT_R8G8B8A8_SINT, 1},
      {94, VK_FORMAT_R8G8B8_SSCALED, VK_FORMAT_R8G8B8A8_SSCALED, 0},
      {29, VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 0},
      {32, VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16A16_UINT, 2},
      // Anything else the device cannot read has no format.
      {34, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_UNDEFINED, 0},
      {63, VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_UNDEFINED, 0},
  };
  for (const auto &r : rows) {
    // Each row starts again with empty sets and newly installed answers, so the format one row
    // lacks does not count as lacking in the next.
    SetUp();
    if (r.lacked) no_vertex = {r.lacked};
    // 99 is no valid kind, so a lookup that forgets to write the output fails the check below.
    u8 type = 99;
    EXPECT_EQ(vk_vertex_format(r.console, &type), r.vk) << r.console;
    EXPECT_EQ(type, r.type) << r.console;
  }
}

TEST_F(PipeStateDevice, VertexFormatsWithoutAnEntry) {
  // Covers both ends and gaps in the numbering. 256 has a low byte of zero and 0xFFFFFFFF is the
  // largest input, so numbers beyond the table must be rejected, not wrapped or used as an index.
  // The kind must still be written, as 0.
  for (u32 f : {0u, 49u, 55u, 64u, 80u, 120u, 153u, 155u, 256u, 0xFFFFFFFFu}) {
    u8 type = 99;
    EXPECT_EQ(vk_vertex_format(f, &type), VK_FORMAT_UNDEFINED) << f;
    EXPECT_EQ(type, 0) << f;
  }
  // The kind output is optional: a null pointer is accepted.
  EXPECT_EQ(vk_vertex_format(7, nullptr), VK_FORMAT_R16_SNORM);
}

TEST_F(PipeStateDevice, VertexFormatsWithoutADeviceAreTheTables) {
  // Without an answer a lookup returns the table's own format. Format 34 is found although
  // no_vertex names it, and 25 keeps its three components, with no widening to four.
  use({no_device, no_device});
  no_vertex = {VK_FORMAT_R32G32B32_SFLOAT};
  EXPECT_EQ(vk_vertex_format(34, nullptr), VK_FORMAT_R32G32B32_SFLOAT);
  EXPECT_EQ(vk_vertex_format(25, nullptr), VK_FORMAT_R8G8B8_UNORM);
}

TEST_F(PipeStateDevice, FeaturesAreAskedOncePerFormat) {
  // Three lookups of one format must cost one question, so the answer has to be remembered between
  // calls; format 38 then adds its own.
  for (int i = 0; i < 3; ++i) vk_vertex_format(37, nullptr);
  EXPECT_EQ(queries, 1);
  vk_vertex_format(38, nullptr);
  EXPECT_EQ(queries, 2);
}

TEST_F(PipeStateDevice, AttributesReadTheirStreamOrTheZeroBinding) {
  s.vattr[0] = attr(46, 0, 0);                   // float4 in stream 0
  s.vattr[1] = attr(39, 12, 3);                  // ubyte4 in stream 3
  s.vattr[2] = attr(46, 16, 0) | VK_VATTR_OFF;   // off
  s.vattr[3] = attr(34, 0, 1);                   // a format the device cannot read
  s.vattr[4] = attr(55, 0, 1);                   // no vertex format
  s.vattr[5] = attr(10, 0x7FFFF, 15);            // the largest offset, the last stream
  s.vstream[0] = {32, 0};
  s.vstream[3] = {4, 1};
  s.vstream[15] = {8, 0};
  no_vertex = {VK_FORMAT_R32G32B32_SFLOAT};
  VkPipeVsInputs in{};
  // Location 20 is read by the shader although the test sets no attribute for it. The types set
  // below matter only for locations that fall back to the zero binding: location 1 keeps its
  // unsigned format while its type stays 0.
  in.mask = 0x3F | 1u << 20;  // locations 0-5 and 20
  in.type[2] = 2;
  in.type[3] = 1;
  in.type[4] = 0;
  in.type[20] = 2;
  VtxInput v;
  vk_pipe_vertex_input(&s, &in, 0, &v);
  // Binding 16 is the zero binding, one past the last stream, 15. Its format follows the shader's
  // input type: 0 gives SFLOAT, 1 gives SINT and 2 gives UINT.
  const struct {
    u32 loc, binding;
    VkFormat f;
    u32 offset;
  } want_a[] = {
      {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
      {1, 3, VK_FORMAT_R8G8B8A8_UINT, 12},
      {2, 16, VK_FORMAT_R32_UINT, 0},
      {3, 16, VK_FORMAT_R32_SINT, 0},
      {4, 16, VK_FORMAT_R32_SFLOAT, 0},
      {5, 15, VK_FORMAT_R32_SFLOAT, 0x7FFFF},
      {20, 16, VK_FORMAT_R32_UINT, 0},
  };
  // Fatal on a mismatch, because the loop below indexes want_a by the returned count.
  ASSERT_EQ(v.n_attr, std::size(want_a));
  for (u32 i = 0; i < v.n_attr; ++i) {
    EXPECT_EQ(v.a[i].location, want_a[i].loc) << i;
    EXPECT_EQ(v.a[i].binding, want_a[i].binding) << i;
    EXPECT_EQ(v.a[i].format, want_a[i].f) << i;
    EXPECT_EQ(v.a[i].offset, want_a[i].offset) << i;
  }
  // Stream 1 is absent: attributes 3 and 4 name it, but neither reads it. Stride 0 on binding 16
  // makes each vertex fetch the same bytes.
  const struct {
    u32 binding, stride;
    VkVertexInputRate rate;
  } want_b[] = {
      {0, 32, VK_VERTEX_INPUT_RATE_VERTEX},
      {3, 4, VK_VERTEX_INPUT_RATE_INSTANCE},
      {15, 8, VK_VERTEX_INPUT_RATE_VERTEX},
      {16, 0, VK_VERTEX_INPUT_RATE_VERTEX},
  };
  ASSERT_EQ(v.n_bind, std::size(want_b));
  for (u32 i = 0; i < v.n_bind; ++i) {
    EXPECT_EQ(v.b[i].binding, want_b[i].binding) << i;
    EXPECT_EQ(v.b[i].stride, want_b[i].stride) << i;
    EXPECT_EQ(v.b[i].inputRate, want_b[i].rate) << i;
    EXPECT_EQ(v.b[i].divisor, 1u) << i;
  }
}

// Both attributes share stream 2, so this also shows that a stream gives one binding however many
// attributes read it.
TEST_F(PipeStateDevice, NoZeroBindingWhenEveryAttributeHasAStream) {
  s.vattr[0] = attr(10, 0, 2);
  s.vattr[1] = attr(10, 4, 2);
  s.vstream[2] = {8, 0};
  VkPipeVsInputs in{};
  in.mask = 3;
  VtxInput v;
  vk_pipe_vertex_input(&s, &in, 0, &v);
  EXPECT_EQ(v.n_attr, 2u);
  ASSERT_EQ(v.n_bind, 1u);
  EXPECT_EQ(v.b[0].binding, 2u);
}

// Divisor 0 means per-vertex data, and the divisor field then still holds 1. Without the device's
// divisor support every non-zero divisor becomes 1: 7 stays 7 with ext 1 and turns into 1 with ext
// 0.
TEST_F(PipeStateDevice, InstanceDivisors) {
  const struct {
    u32 divisor;
    int ext;
    VkVertexInputRate rate;
    u32 want;
  } rows[] = {
      {0, 1, VK_VERTEX_INPUT_RATE_VERTEX, 1},   {0, 0, VK_VERTEX_INPUT_RATE_VERTEX, 1},
      {1, 1, VK_VERTEX_INPUT_RATE_INSTANCE, 1}, {1, 0, VK_VERTEX_INPUT_RATE_INSTANCE, 1},
      {2, 1, VK_VERTEX_INPUT_RATE_INSTANCE, 2}, {2, 0, VK_VERTEX_INPUT_RATE_INSTANCE, 1},
      {7, 1, VK_VERTEX_INPUT_RATE_INSTANCE, 7}, {7, 0, VK_VERTEX_INPUT_RATE_INSTANCE, 1},
  };
  for (const auto &r : rows) {
    s.vattr[0] = attr(46, 0, 5);
    s.vstream[5] = {16, r.divisor};
    VkPipeVsInputs in{};
    in.mask = 1;
    VtxInput v;
    vk_pipe_vertex_input(&s, &in, r.ext, &v);
    ASSERT_EQ(v.n_bind, 1u);
    EXPECT_EQ(v.b[0].binding, 5u);
    EXPECT_EQ(v.b[0].inputRate, r.rate) << r.divisor << " ext " << r.ext;
    EXPECT_EQ(v.b[0].divisor, r.want) << r.divisor << " ext " << r.ext;
  }
}

// The mask names location 0 only, yet all 17 attributes come out: one vec4 every 16 bytes, so the
// stride is 17 * 16 = 272. The state's own attributes play no part.
TEST_F(PipeStateDevice, MeshProgramsAsComputeReadOneFixedBinding) {
  s.vattr[0] = attr(46, 0, 3);  // ignored
  VkPipeVsInputs in{};
  in.mesh_cs_vs = 1;
  in.mask = 1;
  VtxInput v;
  vk_pipe_vertex_input(&s, &in, 1, &v);
  ASSERT_EQ(v.n_attr, 17u);
  for (u32 i = 0; i < 17; ++i) {
    EXPECT_EQ(v.a[i].location, i);
    EXPECT_EQ(v.a[i].binding, 0u);
    EXPECT_EQ(v.a[i].format, VK_FORMAT_R32G32B32A32_SFLOAT);
    EXPECT_EQ(v.a[i].offset, 16 * i);
  }
  ASSERT_EQ(v.n_bind, 1u);
  EXPECT_EQ(v.b[0].stride, 272u);
  EXPECT_EQ(v.b[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
  EXPECT_EQ(v.b[0].divisor, 1u);
}

TEST_F(PipeStateDevice, BlendingRule) {
  s.color_fmt[0] = 37;   // RGBA8
  s.color_fmt[1] = 47;   // RGBA32UI: the device cannot blend it
  s.color_fmt[2] = 81;   // integer as float: no Vulkan format
  s.color_fmt[4] = 41;   // RGBA16F
  // The mask is 0xEF: target 4 has a blendable format but its bit is off, so its 0 comes from the
  // bit alone. Setting the bit later turns the result to 1.
  st_put(s.color, color_st::blend_en, 0xFF & ~(1u << 4));
  no_blend = {VK_FORMAT_R32G32B32A32_UINT};
  // The count is the highest used target plus one: target 4 gives 5, with the unset target 3
  // inside the range.
  EXPECT_EQ(vk_pipe_target_count(&s), 5);
  const int want[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(vk_pipe_target_blends(&s, i), want[i]) << i;
  st_put(s.color, color_st::blend_en, 0xFF);
  EXPECT_EQ(vk_pipe_target_blends(&s, 4), 1);
  // With no answer from the device a target does not blend, whereas a vertex format without an
  // answer is taken from the table.
  use({no_device, no_device});
  EXPECT_EQ(vk_pipe_target_blends(&s, 0), 0);
}

TEST_F(PipeStateDevice, SecondSourceOnlyForABlendingTarget) {
  const struct {
    int target;
    // blend_en is the whole mask, one bit per target, so 8 enables target 3.
    u32 fmt, blend_en, factor;
    int uses;
  } rows[] = {
      {0, 37, 1, 16, 1},  // SRC1_COLOR on a blending target
      {0, 37, 1, 19, 1},
      {0, 37, 1, 5, 0},   // no SRC1 factor
      {0, 37, 0, 16, 0},  // blending off
      {0, 47, 1, 17, 0},  // a format that cannot blend
      {3, 37, 8, 18, 1},
      {3, 0, 8, 18, 0},   // no target there
  };
  no_blend = {VK_FORMAT_R32G32B32A32_UINT};
  for (const auto &r : rows) {
    // Resets the state alone, so formats and factors of an earlier row are gone while no_blend
    // stays in force for all rows.
    vk_pipe_state_defaults(&s);
    s.color_fmt[r.target] = (i32)r.fmt;
    st_put(s.color, color_st::blend_en, r.blend_en);
    // Only the destination alpha factor is set, so one second-source factor in that place must be
    // enough.
    st_put(s.blend[r.target], blend_st::dst_a, r.factor);
    EXPECT_EQ(uses_src1(&s), r.uses) << r.target << " " << r.factor;
  }
}

}  // namespace
