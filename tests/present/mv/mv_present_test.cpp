// The debug view through the presenter, in a real window: with no view chosen the game's picture
// is shown even while the captures are on; with one chosen the view replaces it.
#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/mv/mv_gpu.h"
#include "tests/present/mv/mv_world.h"
#include "tests/present/sc/sc_world.h"
#include "tests/support/child.h"

namespace {

// Presents one known picture in a child process for every row of a table and checks what the
// window shows. The child starts the presenter with the row's environment, hands the debug view a
// camera and a depth target holding 0.5, presents the picture and reads the window back. Its
// checks end it with distinct exit codes from 18 to 22, which the parent reads together with the
// captured output. The camera must be drawn in frame 1 and taken by the next frame call before the
// picture is presented.
constexpr int W = 640, H = 360;

// A depth target of W x H holding 0.5 everywhere, left in the general layout.
VkImage depth_half(VmaAllocation *a) {
  VkCtx *c = vk_ctx();
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_D32_SFLOAT;
  ii.extent = {(u32)W, (u32)H, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer destination is what the clear below needs; sampled usage lets a shader read the
  // depth.
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkImage img = VK_NULL_HANDLE;
  if (vmaCreateImage(c->vma, &ii, &ai, &img, a, nullptr) != VK_SUCCESS) return VK_NULL_HANDLE;
  mvgpu::Once o(c);
  const VkCommandBuffer cb = o.cb;
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // An undefined old layout throws away the contents, which is fine because the clear writes every
  // texel.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  const VkClearDepthStencilValue half{0.5f, 0};
  vkCmdClearDepthStencilImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &half, 1, &b.subresourceRange);
  // The same barrier is reused to make the clear's write visible to whatever command reads the
  // image next.
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  o.run();
  return img;
}

struct PresentCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only characters
  // GoogleTest allows in names.
  const char *name;
  std::vector<std::string> env;
  int view_shown;  // 0: the game's picture is shown; else the depth view (grey of depth 0.5)
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the object's bytes.
void PrintTo(const PresentCase &c, std::ostream *os) { *os << c.name; }

// Every case has the captures on (the upscaler "dlss"), so a camera is there for the frame.
const PresentCase kCases[] = {
    {"Unset", {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off", "KZV_UPSCALER=dlss"}, 0},
    {"Zero", {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off", "KZV_UPSCALER=dlss", "KZV_MV_DEBUG=0"}, 0},
    {"NotAView", {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off", "KZV_UPSCALER=dlss", "KZV_MV_DEBUG=7"}, 0},
    {"DepthView", {"KZV_WINDOW_SIZE=640x360", "KZV_HDR=off", "KZV_UPSCALER=dlss", "KZV_MV_DEBUG=2"}, 1},
};

class MvPresent : public ::testing::TestWithParam<PresentCase> {};

TEST_P(MvPresent, TheDebugViewReplacesThePictureOnlyWhenChosen) {
  const PresentCase &c = GetParam();
  ChildResult r = run_in_child([&c] {
    // The child inherits the parent's environment, and the Unset case needs the variable to be
    // really absent.
    unsetenv("KZV_MV_DEBUG");
    sc_up(c.env);
    vk_mv_install();
    mv_seams.resolves = [](u64 a, u64) { return a ? 1 : 0; };
    mv_seams.snap_bytes = [](u64, u64) -> void * { return nullptr; };
    VmaAllocation da = nullptr;
    const VkImage depth = depth_half(&da);
    if (!depth) sc_finish(19);
    // The settings are read at the first frame; the camera of frame 1 is then taken.
    vk_mv_frame(0);
    const CamBlock cam = CamBlock::basic((float)W, (float)H);
    VkMvView v = draw_view(&cam, 1, W, H, depth);
    vk_mv_draw(&v);
    vk_mv_frame(1);
    // Without a camera the cases that expect the game's picture could pass for the wrong reason,
    // so its presence is checked first.
    if (mv_ready_camera().frame != 1) sc_finish(18);
    vk_present_capture(1);
    VkImage pic = sc_picture(W, H, VK_IMAGE_LAYOUT_GENERAL);
    vk_present_image(pic, VK_IMAGE_LAYOUT_GENERAL, VK_FORMAT_R8G8B8A8_UNORM, W, H, nullptr);
    int w, h;
    const std::vector<u32> px = sc_capture(&w, &h);
    if (w != W || h != H) sc_finish(20);
    if (!c.view_shown) {
      // An empty string means the whole window matches the picture; otherwise the text describes
      // the difference.
      const std::string diff = sc_check(px, w, h, 0, 0, W, H, 0, 0);
      if (!diff.empty()) {
        fprintf(stderr, "%s\n", diff.c_str());
        sc_finish(21);
      }
    } else {
      for (size_t i = 0; i < px.size(); i++) {
        // Red is the lowest byte. Depth 0.5 as grey is 0.5 * 255 = 127.5, so 127 or 128 after
        // rounding; 126 to 130 leaves a little slack, while the three channels must be exactly
        // equal.
        const int r = (int)(px[i] & 0xFF), g = (int)(px[i] >> 8 & 0xFF), b = (int)(px[i] >> 16 & 0xFF);
        if (r < 126 || r > 130 || g != r || b != r) {
          fprintf(stderr, "pixel %zu: %d %d %d\n", i, r, g, b);
          sc_finish(22);
        }
      }
    }
    sc_picture_free(pic);
    mv_test_reset();
    // The image is freed through the context's allocator, so this has to come before vk_shutdown.
    vmaDestroyImage(vk_ctx()->vma, depth, da);
    vk_shutdown();
    sc_finish();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A validation message need not change the exit code, so the output is searched for one as well.
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Table, MvPresent, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PresentCase> &i) { return std::string(i.param.name); });

}  // namespace
