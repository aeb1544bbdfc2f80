/*
 * Builds the replay state that the pass tests record from and turns the logged calls back into
 * Vulkan structs. SetUp opens a recording on a made-up command buffer, target fills a slot along
 * with its cached view, and made drains the recorder before it takes the log, so a look returns
 * the calls since the last one. The logged bytes carry no field names, so barrier_of and pass_of
 * have to read the arguments in the order the fake wrote them.
 */
#include "tests/vk/exec/pass/pass_rec.h"

#include <algorithm>
#include <cstdlib>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0037;

}  // namespace

LoggedBarrier barrier_of(const FakeCall &c) {
  EXPECT_EQ(c.name, "PipelineBarrier2");
  ArgReader r{c.args};
  LoggedBarrier b;
  EXPECT_EQ(r.v<const void *>(), nullptr);
  EXPECT_EQ(r.v<VkDependencyFlags>(), 0u);
  // The count is read to move the reader on to the array behind it; leaving it out would shift the
  // reads that follow.
  r.v<u32>();
  b.mem = r.arr<VkMemoryBarrier2>();
  EXPECT_EQ(r.v<u32>(), 0u) << "no buffer barriers";
  r.arr<VkBufferMemoryBarrier2>();
  const u32 nimg = r.v<u32>();
  b.img = r.arr<VkImageMemoryBarrier2>();
  EXPECT_EQ(nimg, b.img.size());
  return b;
}

LoggedPass pass_of(const FakeCall &c) {
  EXPECT_EQ(c.name, "BeginRendering");
  ArgReader r{c.args};
  LoggedPass p{};
  r.v<const void *>();
  EXPECT_EQ(r.v<VkRenderingFlags>(), 0u);
  p.area = r.v<VkRect2D>();
  p.layers = r.v<u32>();
  EXPECT_EQ(r.v<u32>(), 0u) << "view mask";
  const u32 n = r.v<u32>();
  p.color = r.arr<VkRenderingAttachmentInfo>();
  EXPECT_EQ(n, p.color.size());
  p.depth = r.arr<VkRenderingAttachmentInfo>();
  p.stencil = r.arr<VkRenderingAttachmentInfo>();
  return p;
}

void PassRec::SetUp() {
  RecTest::SetUp();
  vk_hooks_reset();
  pass_test_reset();
  vk_exec_frame_all = VkExecFrame{};
  ex = new VkExec{};
  ex->cb = kCb;
  ex->barrier_at = -1;
  ex->rt_resolved = 1;  // the targets are given by hand
  rec_begin(kCb);
}

void PassRec::TearDown() {
  rec_end();
  x_cur = nullptr;
  // target sets this flag, so it is cleared here to keep it from reaching the next test.
  view_test_own = 0;
  free(ex->views);
  delete ex;
  RecTest::TearDown();
}

std::vector<FakeCall> PassRec::made(void) {
  rec_drain();
  return fake.take();
}

std::vector<std::string> PassRec::names(const std::vector<FakeCall> &calls) {
  std::vector<std::string> out;
  for (const FakeCall &c : calls) out.push_back(c.name);
  return out;
}

void PassRec::target(int j, u64 image, VkImageAspectFlags aspect, u8 fb_learned) {
  VkTexImage &img = imgs[j];
  img.image = image_h(image);
  img.aspect = aspect;
  img.fb_learned = fb_learned;
  VkExecTarget &t = j < 8 ? ex->color[j] : ex->depth;
  t = VkExecTarget{};
  t.tex = &texs[j];  // no storage: the texture code has nothing to note
  t.image = img.image;
  t.img = &img;
  t.format = j < 8 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_D32_SFLOAT_S8_UINT;
  t.view_type = VK_IMAGE_VIEW_TYPE_2D;
  t.aspect = aspect;
  t.layers = 1;
  t.width = 64, t.height = 32, t.samples = 1;
  if (j < 8) {
    ex->pass_color[j] = t.format;
    // Slots may be filled in any order and with gaps: filling slot 2 alone gives a count of 3.
    ex->pass_ncolor = std::max<u32>(ex->pass_ncolor, (u32)j + 1);
  } else {
    ex->pass_depth = aspect & VK_IMAGE_ASPECT_DEPTH_BIT ? t.format : VK_FORMAT_UNDEFINED;
    ex->pass_stencil = aspect & VK_IMAGE_ASPECT_STENCIL_BIT ? t.format : VK_FORMAT_UNDEFINED;
  }
  ex->pass_w = 64, ex->pass_h = 32, ex->pass_layers = 1, ex->pass_samples = 1;
  // The view, as view_of would have made it for this command buffer.
  view_test_own = 1;
  if (ex->nviews == ex->cap_views) {
    // The array starts at 16 entries and doubles when full. It comes from realloc, so TearDown has
    // to release it with free.
    ex->cap_views = ex->cap_views ? ex->cap_views * 2 : 16;
    ex->views = static_cast<ViewEnt *>(realloc(ex->views, sizeof(ViewEnt) * (size_t)ex->cap_views));
  }
  ex->views[ex->nviews++] = {t.image, t.format, t.view_type, t.aspect, 0, 0, 1, view_h(image)};
}
