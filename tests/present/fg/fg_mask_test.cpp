// The mask handed in ahead of a picture (DLSS's bias mask when DLSS ran first): where it is
// set, the made picture keeps the nearer real picture unmoved; where it is clear, nothing changes.
#include <algorithm>

#include "tests/present/fg/fg_fixture.h"

namespace {

VkImageView view_of(const FsrImage &i) {
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = i.img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_UNORM;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView v = VK_NULL_HANDLE;
  vkCreateImageView(vk_ctx()->device, &vi, nullptr, &v);
  return v;
}

int worst(const FgPic &a, const FgPic &b) {
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs((int)a.px[i] - b.px[i]));
  return m;
}

TEST_F(FgGpu, AMaskKeepsTheNearerPictureWhereItIsSet) {
  const FgPic a = fg_title_pic("a.rgba"), b = fg_title_pic("b.rgba");
  const FsrImage ia = upload(a), ib = upload(b);
  const FsrImage clear = w->picture(a.w, a.h, std::vector<u8>(a.px.size(), 0));
  const FsrImage set = w->picture(a.w, a.h, std::vector<u8>(a.px.size(), 255));
  const VkImageView vclear = view_of(clear), vset = view_of(set);
  ASSERT_NE(vclear, VK_NULL_HANDLE);
  ASSERT_NE(vset, VK_NULL_HANDLE);
  auto made_with = [&](VkImageView mask) {
    vk_fg_release();
    VkImage pics[4];
    int ow = 0, oh = 0;
    vk_fg_set_mask(mask);
    EXPECT_EQ(w->record(ia, 1, pics, &ow, &oh), 1);
    EXPECT_EQ(w->record(ib, 1, pics, &ow, &oh), 2);
    return w->read_rgba(pics[0], ow, oh);
  };
  const FgPic none = made_with(VK_NULL_HANDLE), cleared = made_with(vclear), kept = made_with(vset);
  EXPECT_GT(worst(none, b), 16);     // the square is moved half-way
  EXPECT_EQ(worst(cleared, none), 0);  // a clear mask changes nothing
  EXPECT_LE(worst(kept, b), 1);        // half-way rounds to the current picture, unmoved
  vk_fg_set_mask(VK_NULL_HANDLE);
  vkDestroyImageView(vk_ctx()->device, vclear, nullptr);
  vkDestroyImageView(vk_ctx()->device, vset, nullptr);
}

}  // namespace
