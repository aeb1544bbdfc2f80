// Sampler parameters as the game writes them, and the create info the driver gets.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/tex/slots/samp_int.h"

namespace {

// The last two values are the device's limits: the rows below hold bias to 15 and anisotropy to
// 16.
const SampFeatures kFull{1, 1, 1, 15.0f, 16.0f};
const SampFeatures kBare{0, 0, 0, 2.0f, 4.0f};

// The defaults leave room for each row to change one thing: a LOD maximum of 1000, anisotropy 1
// and an all-zero border.
samp_par par(u8 minf, u8 magf, u8 w = 1) {
  samp_par p{};
  p.minf = minf;
  p.magf = magf;
  p.ws = p.wt = p.wr = w;
  p.lod_max = 1000.0f;
  p.aniso = 1.0f;
  return p;
}

// One case: the parameters, features and anisotropy setting that go into samp_translate, then the
// values the create info must hold. f is a pointer, so it has to name one of the constants above,
// which outlive the rows.
struct Row {
  const char *name;
  samp_par p;
  const SampFeatures *f;
  int aniso_setting;
  VkFilter mag, min;
  VkSamplerMipmapMode mip;
  VkSamplerAddressMode u;
  float min_lod, max_lod, bias;
  float aniso;  // 0: anisotropy off
  int compare;  // -1: off, else the VkCompareOp
  VkBorderColor border;
  int chained_border, chained_reduction;
};
// googletest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// without it a failure prints the raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

// Fills in what a plain repeating sampler gives, so a case states only its differences. Fields not
// set here stay zero: no minimum LOD, bias, anisotropy or chained structure.
Row row(const char *name, samp_par p, const SampFeatures *f = &kFull) {
  Row r{};
  r.name = name;
  r.p = p;
  r.f = f;
  r.mag = p.magf == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  r.min = VK_FILTER_NEAREST;
  r.mip = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  r.u = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  r.max_lod = 1000.0f;
  // Zero would be VK_COMPARE_OP_NEVER with comparison on, so off needs a value of its own.
  r.compare = -1;
  r.border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  return r;
}

std::vector<Row> rows() {
  std::vector<Row> v;
  {
    // Linear without mip levels and a zero LOD range still reaches the first level's texels.
    samp_par p = par(1, 1);
    p.lod_min = p.lod_max = 0;
    Row r = row("LinearNoMipsGetsAQuarterLevel", p);
    r.min = VK_FILTER_LINEAR;
    // With a maximum of 0 every lookup would count as magnification and the minifying filter would
    // never run. A quarter still rounds to level 0. The rows below with minf 0 or 1 expect the
    // same 0.25, even from a LOD maximum of 1000.
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  {
    samp_par p = par(5, 1);
    p.aniso = 8;
    Row r = row("TrilinearAnisotropic", p);
    r.min = VK_FILTER_LINEAR;
    r.mip = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    r.aniso = 8;
    v.push_back(r);
  }
  {
    samp_par p = par(5, 1);
    p.aniso = 64;
    Row r = row("AnisotropyHeldToTheDevice", p);
    r.min = VK_FILTER_LINEAR;
    r.mip = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    r.aniso = 16;
    v.push_back(r);
  }
  {
    // The texture asks for anisotropy 1 and the setting is 4, so 4 wins; minf 3 is linear within a
    // level and nearest between levels.
    Row r = row("SettingRaisesLinearMipmappedFilters", par(3, 1));
    r.aniso_setting = 4;
    r.min = VK_FILTER_LINEAR;
    r.aniso = 4;
    v.push_back(r);
  }
  {
    // minf 4 is nearest within a level, so the same setting of 4 leaves anisotropy off.
    Row r = row("SettingLeavesNearestMinification", par(4, 1));
    r.aniso_setting = 4;
    r.mip = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    v.push_back(r);
  }
  {
    samp_par p = par(2, 0);
    p.lod_min = 3;
    p.lod_max = 1;
    Row r = row("MaxLodNeverBelowMinLod", p);
    // The maximum of 1 is raised to the minimum of 3, as Vulkan requires maxLod to be at least
    // minLod.
    r.min_lod = r.max_lod = 3;
    v.push_back(r);
  }
  {
    samp_par p = par(2, 0);
    p.lod_max = 5000;
    p.lod_bias = -40;
    // 5000 comes down to 1000, which row() already expects, and a bias of -40 stops at -15.
    Row r = row("LodsAndBiasHeldToTheirLimits", p);
    r.bias = -15;
    v.push_back(r);
  }
  {
    samp_par p = par(2, 0);
    p.lod_min = NAN;
    p.lod_max = NAN;
    p.lod_bias = NAN;
    p.aniso = NAN;
    Row r = row("NotANumberCountsAsZero", p);
    // minf 2 uses mip levels, so the zero stays zero and is not widened to 0.25.
    r.max_lod = 0;
    v.push_back(r);
  }
  {
    samp_par p = par(0, 0, 3);
    Row r = row("MirrorClampToEdge", p);
    r.u = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  {
    Row r = row("MirrorClampWithoutTheFeatureRepeatsMirrored", par(0, 0, 2), &kBare);
    r.u = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  {
    Row r = row("UnknownWrapRepeats", par(0, 0, 9));
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  {
    samp_par p = par(0, 0, 5);
    // (0, 0, 0, 1) equals one of Vulkan's fixed colours, so nothing is chained.
    p.border.f[3] = 1;
    Row r = row("OpaqueBlackBorder", p);
    r.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    r.max_lod = 0.25f;
    r.border = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    v.push_back(r);
  }
  {
    samp_par p = par(0, 0, 4);
    // (0.5, 0, 0, 0) matches no fixed colour and needs the chained structure; the test looks for
    // this 0.5 in it.
    p.border.f[0] = 0.5f;
    Row r = row("OtherBorderIsCustom", p);
    r.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    r.max_lod = 0.25f;
    r.border = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
    r.chained_border = 1;
    v.push_back(r);
  }
  {
    samp_par p = par(0, 0, 5);
    p.border.f[0] = 0.5f;
    Row r = row("OtherBorderWithoutCustomColoursIsTransparent", p, &kBare);
    r.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  {
    samp_par p = par(0, 0, 5);
    // The kind selects the integer colours: four ones are integer opaque white, not a float
    // border.
    p.border_kind = QGX_BORDER_UINT;
    p.border.u[0] = p.border.u[1] = p.border.u[2] = p.border.u[3] = 1;
    Row r = row("IntegerWhiteBorder", p);
    r.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    r.max_lod = 0.25f;
    r.border = VK_BORDER_COLOR_INT_OPAQUE_WHITE;
    v.push_back(r);
  }
  {
    samp_par p = par(0, 0);
    // Wrap 0 never samples the border, so this colour must not cause a custom one to be chained.
    p.border.f[0] = 0.5f;
    Row r = row("BorderOnlyForBorderWraps", p);
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  {
    // Vulkan does not allow comparison together with a min or max reduction, so the reduction is
    // dropped. Function 3 becomes VK_COMPARE_OP_EQUAL, whose value is 2: the numbers are mapped,
    // not cast.
    samp_par p = par(1, 1);
    p.cmp_mode = 1;
    p.cmp_func = 3;
    p.reduction = 2;
    Row r = row("CompareWinsOverReduction", p);
    r.min = VK_FILTER_LINEAR;
    r.max_lod = 0.25f;
    r.compare = VK_COMPARE_OP_EQUAL;
    v.push_back(r);
  }
  {
    samp_par p = par(1, 1);
    p.cmp_mode = 1;
    p.cmp_func = 9;
    Row r = row("UnknownCompareIsAlways", p);
    r.min = VK_FILTER_LINEAR;
    r.max_lod = 0.25f;
    r.compare = VK_COMPARE_OP_ALWAYS;
    v.push_back(r);
  }
  {
    samp_par p = par(1, 1);
    p.reduction = 2;
    Row r = row("MaxReduction", p);
    r.min = VK_FILTER_LINEAR;
    r.max_lod = 0.25f;
    r.chained_reduction = 1;
    v.push_back(r);
  }
  {
    samp_par p = par(1, 1);
    p.reduction = 1;
    Row r = row("ReductionNeedsTheFeature", p, &kBare);
    r.min = VK_FILTER_LINEAR;
    r.max_lod = 0.25f;
    v.push_back(r);
  }
  return v;
}

class SamplerTranslation : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(SamplerTranslation, GivesTheDriverValidValues) {
  const Row &r = GetParam();
  SampCi sc;
  samp_translate(&r.p, r.f, r.aniso_setting, &sc);
  const VkSamplerCreateInfo &ci = sc.ci;
  EXPECT_EQ(ci.magFilter, r.mag);
  EXPECT_EQ(ci.minFilter, r.min);
  EXPECT_EQ(ci.mipmapMode, r.mip);
  EXPECT_EQ(ci.addressModeU, r.u);
  EXPECT_EQ(ci.addressModeV, r.u);
  EXPECT_EQ(ci.addressModeW, r.u);
  EXPECT_FLOAT_EQ(ci.minLod, r.min_lod);
  EXPECT_FLOAT_EQ(ci.maxLod, r.max_lod);
  EXPECT_FLOAT_EQ(ci.mipLodBias, r.bias);
  EXPECT_EQ(ci.anisotropyEnable, r.aniso > 0 ? VK_TRUE : VK_FALSE);
  if (r.aniso > 0) EXPECT_FLOAT_EQ(ci.maxAnisotropy, r.aniso);
  EXPECT_EQ(ci.compareEnable, r.compare >= 0 ? VK_TRUE : VK_FALSE);
  if (r.compare >= 0) EXPECT_EQ(ci.compareOp, (VkCompareOp)r.compare);
  EXPECT_EQ(ci.borderColor, r.border);
  // The chain names exactly the structures the row expects.
  int border = 0, reduction = 0;
  // Each comparison adds 0 or 1, so a structure that is missing, unexpected or chained twice fails
  // the counts below.
  for (const VkBaseInStructure *s = (const VkBaseInStructure *)ci.pNext; s; s = s->pNext) {
    border += s->sType == VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT;
    reduction += s->sType == VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO;
  }
  EXPECT_EQ(border, r.chained_border);
  EXPECT_EQ(reduction, r.chained_reduction);
  // The one row that expects a reduction asks for the maximum; a row for another mode would need
  // its own expected value.
  if (reduction) EXPECT_EQ(sc.reduction.reductionMode, VK_SAMPLER_REDUCTION_MODE_MAX);
  if (border) EXPECT_FLOAT_EQ(sc.border.customBorderColor.float32[0], 0.5f);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SamplerTranslation, ::testing::ValuesIn(rows()),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(SamplerTwin, IsNearestWithoutAnisotropyAndKeepsTheRest) {
  samp_par p = par(5, 1, 6);
  p.aniso = 16;
  p.lod_min = 1;
  p.lod_max = 7;
  p.lod_bias = 0.5f;
  p.cmp_mode = 1;
  p.cmp_func = 2;
  // Left uninitialised on purpose of the check: samp_point_twin has to fill every field that
  // samp_translate reads.
  samp_par t;
  samp_point_twin(&p, &t);
  SampCi a, b;
  // Both go through the same features with the setting at 0, so any difference comes from the
  // twin's parameters.
  samp_translate(&p, &kFull, 0, &a);
  samp_translate(&t, &kFull, 0, &b);
  EXPECT_EQ(b.ci.magFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(b.ci.minFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(b.ci.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
  EXPECT_EQ(b.ci.anisotropyEnable, VK_FALSE);
  EXPECT_EQ(b.ci.addressModeU, a.ci.addressModeU);
  EXPECT_FLOAT_EQ(b.ci.minLod, a.ci.minLod);
  EXPECT_FLOAT_EQ(b.ci.maxLod, a.ci.maxLod);
  EXPECT_FLOAT_EQ(b.ci.mipLodBias, a.ci.mipLodBias);
  EXPECT_EQ(b.ci.compareOp, a.ci.compareOp);
  // Were minf 1 turned into a mipmapped nearest filter, the LOD maximum would go from 0.25 to 1000
  // and the twin could read other levels.
  samp_par linear = par(1, 1);
  samp_point_twin(&linear, &t);
  EXPECT_EQ(t.minf, 0) << "a filter without mip levels stays without them";
}
