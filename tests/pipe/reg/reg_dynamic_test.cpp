// The draw's dynamic state recorded on the software driver with the validation layer watching.
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "tests/pipe/reg/reg_world.h"

namespace {

// What the extension entry points were given, seen on the way to the driver's.
struct Seen {
  // These four keep the driver's entry points while the seen_ functions are installed, both to
  // forward each call and to put the pointers back at the end.
  PFN_vkCmdSetVertexInputEXT vi;
  PFN_vkCmdSetColorBlendEnableEXT blend_en;
  PFN_vkCmdSetColorWriteMaskEXT wmask;
  PFN_vkCmdSetPolygonModeEXT poly;
  // zero_stride is the stride of binding 16 plus one: 0 means the binding was never passed, 1
  // means it came with a stride of zero.
  u32 vi_calls, nb, na, zero_stride;
  u32 n_targets;
  VkBool32 en[8];
  VkColorComponentFlags mask[8];
  VkPolygonMode mode;
} reg_seen;

VKAPI_ATTR void VKAPI_CALL seen_vi(VkCommandBuffer cb, u32 nb, const VkVertexInputBindingDescription2EXT *b, u32 na,
                                   const VkVertexInputAttributeDescription2EXT *a) {
  reg_seen.vi_calls++;
  reg_seen.nb = nb;
  reg_seen.na = na;
  for (u32 i = 0; i < nb; ++i)
    if (b[i].binding == 16) reg_seen.zero_stride = b[i].stride + 1;
  reg_seen.vi(cb, nb, b, na, a);
}
VKAPI_ATTR void VKAPI_CALL seen_blend_en(VkCommandBuffer cb, u32 first, u32 n, const VkBool32 *v) {
  reg_seen.n_targets = first + n;
  // Values land from index 0 whatever first is, so they line up with the targets only for a call
  // that starts at target 0, and n must not exceed the 8 entries.
  memcpy(reg_seen.en, v, n * sizeof *v);
  reg_seen.blend_en(cb, first, n, v);
}
VKAPI_ATTR void VKAPI_CALL seen_wmask(VkCommandBuffer cb, u32 first, u32 n, const VkColorComponentFlags *v) {
  memcpy(reg_seen.mask, v, n * sizeof *v);
  reg_seen.wmask(cb, first, n, v);
}
VKAPI_ATTR void VKAPI_CALL seen_poly(VkCommandBuffer cb, VkPolygonMode m) {
  reg_seen.mode = m;
  reg_seen.poly(cb, m);
}

enum : i32 { RGBA8 = 37 };

TEST(RegDynamic, RecordedWithoutValidationMessages) {
  ChildResult r = reg_child({}, [] {
    if (ensure_init() != 1) return 10;
    PipeGlobals &P = g_pipe;
    if (!P.dyn_vi || !P.dyn_blend_en || !P.dyn_wmask || !P.dyn_poly) return 11;
    // Saved before the swap, because the replacements call through reg_seen and would otherwise
    // jump to null.
    reg_seen.vi = P.set_vi;
    reg_seen.blend_en = P.set_blend_en;
    reg_seen.wmask = P.set_wmask;
    reg_seen.poly = P.set_poly;
    P.set_vi = seen_vi;
    P.set_blend_en = seen_blend_en;
    P.set_wmask = seen_wmask;
    P.set_poly = seen_poly;

    const VkCtx *ctx = vk_ctx();
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = ctx->gfx_family;
    VkCommandPool pool;
    if (vkCreateCommandPool(ctx->device, &pci, nullptr, &pool) != VK_SUCCESS) return 12;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb;
    if (vkAllocateCommandBuffers(ctx->device, &ai, &cb) != VK_SUCCESS) return 13;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cb, &bi);

    // The defaults: no shaders, no targets.
    VkPipeState s;
    vk_pipe_state_defaults(&s);
    vk_pipeline_set_dynamic(cb, &s);
    // From here a failed check is kept in code instead of returned, so the pool is still destroyed
    // and the entry points restored. The first failure wins, since later checks run only while
    // code is 0.
    int code = reg_seen.vi_calls == 0 && reg_seen.n_targets == 0 ? 0 : 14;

    // A busy state: two streams and an attribute that is off (it reads the zero binding), two
    // blending targets with a gap, lines, stencil, clamp and alpha to coverage.
    FakeShader vs{0}, fs{4};
    vs.input(0, 0, 4).input(1, 2, 1).input(2, 1, 2);
    fs.s.out_mask = 0x7;
    s.vs = &vs.s;
    s.fs = &fs.s;
    // An attribute word has the format in its low bits, the offset from bit 8 and the stream from
    // bit 27.
    s.vattr[0] = 46 | 0u << 8 | 0u << 27;     // RGBA32F, stream 0
    s.vattr[1] = 11 | 16u << 8 | 3u << 27;    // R32UI at 16, stream 3
    s.vattr[2] = 24 | VK_VATTR_OFF;           // off
    s.vstream[0] = {32, 0};
    s.vstream[3] = {4, 1};
    s.color_fmt[0] = s.color_fmt[2] = RGBA8;
    // 0x5 is bits 0 and 2, the two targets with a format.
    st_put(s.color, color_st::blend_en, 0x5);
    st_put(s.blend[0], blend_st::src_rgb, 5);
    st_put(s.blend[0], blend_st::dst_rgb, 6);
    st_put(s.blend[2], blend_st::eq_rgb, 2);
    // Four bits per target, lowest first: 0x0F7 gives 0x7, 0xF and 0x0 for targets 0, 1 and 2. The
    // shader writes all three outputs (out_mask 0x7), so these reach the driver unchanged.
    s.chmask.mask = 0x0F7;
    st_put(s.poly, poly_st::mode, 1);
    st_put(s.poly, poly_st::cull, 2);
    st_put(s.ds, ds_st::st, 1);
    st_put(s.ds, ds_st::sf_f, 4);
    st_put(s.ds, ds_st::zpass_b, 3);
    s.depth_clamp = 1;
    s.ms.a2c = 1;
    s.prim = 5;
    s.prim_restart = 1;
    vk_pipeline_set_dynamic(cb, &s);
    // Three bindings are streams 0 and 3 plus the zero binding 16, whose stride of 0 is stored as
    // 1.
    if (!code && (reg_seen.vi_calls != 1 || reg_seen.na != 3 || reg_seen.nb != 3 || reg_seen.zero_stride != 1))
      code = 15;
    // The count runs to the highest target with a format, so the gap at target 1 is passed too,
    // with blending off.
    if (!code && (reg_seen.n_targets != 3 || reg_seen.en[0] != VK_TRUE || reg_seen.en[1] != VK_FALSE ||
                  reg_seen.en[2] != VK_TRUE))
      code = 16;
    if (!code && (reg_seen.mask[0] != 0x7 || reg_seen.mask[1] != 0xF || reg_seen.mask[2] != 0x0)) code = 17;
    if (!code && reg_seen.mode != VK_POLYGON_MODE_LINE) code = 18;

    vkEndCommandBuffer(cb);
    // Destroying the pool also frees cb, which was never submitted, so there is nothing to wait
    // for.
    vkDestroyCommandPool(ctx->device, pool, nullptr);
    P.set_vi = reg_seen.vi;
    P.set_blend_en = reg_seen.blend_en;
    P.set_wmask = reg_seen.wmask;
    P.set_poly = reg_seen.poly;
    return code;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

}  // namespace
