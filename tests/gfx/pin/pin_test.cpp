// Texture pins and view captures: what a recording keeps of the game's objects.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/qgx/api/qgx_cmd_internal.h"

namespace {

tex_t texture(u64 serial, u32 width) {
  tex_t t{};
  t.magic = QGX_TEX_MAGIC;
  t.d.width = width;
  t.serial = serial;
  return t;
}

TEST(TexPin, CopyOutlivesTheObjectAndIsSharedPerSerial) {
  tex_t obj = texture(0x7000000000001ull, 256);
  tex_t *pin = cmd_tex_pin(&obj);
  ASSERT_NE(pin, nullptr);
  EXPECT_NE(pin, &obj);
  EXPECT_EQ(memcmp(pin, &obj, sizeof obj), 0);
  // The game reuses its object: the same initialisation still gives the first copy, unchanged.
  obj.d.width = 512;
  EXPECT_EQ(cmd_tex_pin(&obj), pin);
  EXPECT_EQ(pin->d.width, 256u);
  // A new initialisation (new serial) of the same object gets a copy of its own.
  obj.serial = 0x7000000000002ull;
  tex_t *again = cmd_tex_pin(&obj);
  EXPECT_NE(again, pin);
  EXPECT_EQ(again->d.width, 512u);
  EXPECT_EQ(cmd_tex_pin(nullptr), nullptr);
}

TEST(TexPinDeathTest, UninitializedTextureIsFatal) {
  tex_t obj{};
  EXPECT_EXIT(cmd_tex_pin(&obj), testing::ExitedWithCode(70), "references the uninitialized texture object");
}

TEST(CopyView, NullViewLeavesTheDestinationAlone) {
  view_t dst{};
  dst.format = 77;
  u8 has = 9;
  cmd_copy_view(&dst, &has, nullptr);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(dst.format, 77);
}

struct ViewCase {
  const char *name;
  u8 flags;
  view_t want;  // the capture of a view full of leftovers with these set bits
};

class CopyViewCases : public testing::TestWithParam<ViewCase> {};

TEST_P(CopyViewCases, KeepsOnlyTheSelectedFields) {
  view_t src;
  memset(&src, 0xA5, sizeof src);
  src.flags = GetParam().flags;
  view_t dst;
  memset(&dst, 0xEE, sizeof dst);
  u8 has = 0;
  cmd_copy_view(&dst, &has, &src);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(memcmp(&dst, &GetParam().want, sizeof dst), 0) << GetParam().name;
}

view_t want(u8 flags, void (*fill)(view_t *)) {
  view_t v{};
  v.flags = flags;
  if (fill) fill(&v);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CopyViewCases,
    testing::Values(ViewCase{"none", 0, want(0, nullptr)},
                    ViewCase{"levels", QGX_VIEW_LEVELS, want(QGX_VIEW_LEVELS, [](view_t *v) { v->base_level = v->nlevels = 0xA5; })},
                    ViewCase{"layers", QGX_VIEW_LAYERS, want(QGX_VIEW_LAYERS, [](view_t *v) { v->min_layer = v->nlayers = 0xA5A5; })},
                    ViewCase{"format", QGX_VIEW_FORMAT, want(QGX_VIEW_FORMAT, [](view_t *v) { v->format = 0xA5A5; })},
                    ViewCase{"target", QGX_VIEW_TARGET, want(QGX_VIEW_TARGET, [](view_t *v) { v->target = 0xA5; })},
                    ViewCase{"swizzle", QGX_VIEW_SWIZZLE, want(QGX_VIEW_SWIZZLE, [](view_t *v) { memset(v->swz, 0xA5, 4); })},
                    // The mode rides in the top two bits of the flag byte.
                    ViewCase{"stencil mode", QGX_VIEW_DSMODE | 0x40, want(QGX_VIEW_DSMODE | 0x40, nullptr)},
                    // Mode bits without their set bit are leftovers.
                    ViewCase{"stray mode bits", 0xC0 | QGX_VIEW_FORMAT, want(QGX_VIEW_FORMAT, [](view_t *v) { v->format = 0xA5A5; })}),
    [](const testing::TestParamInfo<ViewCase> &i) {
      std::string s = i.param.name;
      for (char &ch : s)
        if (ch == ' ') ch = '_';
      return s;
    });

}  // namespace
