// The title's textures as kzvtexgen wrote them: the list names every one, each reads back with
// its footprint, profile and size, and its ASTC blocks decode close to the picture it was made
// from (which shows the pictures' rows were not flipped or shifted on the way through astcenc and
// the container).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "gfx/qgx/tex/tex_astc.h"
#include "platform/plat_file.h"
#include "probes/texpre_probe_int.h"
#include "tests/title/tex/tex_container.h"
#include "tests/title/tex/tex_pictures.h"
#include "tests/title/tex/tex_title.h"

namespace {

std::string slurp(const std::string &path) {
  u64 n = 0;
  char *p = plat_file_read(path.c_str(), &n);
  std::string s = p ? std::string(p, n) : std::string();
  free(p);
  return s;
}

TEST(TitleTextures, TheListNamesEveryTextureAndThePlainOne) {
  std::string want;
  for (const texw::TitleTexture &t : texw::title_textures()) want += texw::title_list_line(t.path, t.index);
  want += texw::title_list_line(texw::title_plain_path(), texw::kTitlePlainIndex);
  EXPECT_EQ(slurp(std::string(KZV_TITLE_DIR) + "/" + texw::kTitleListName), want);
}

TEST(TitleTextures, EachDecodesCloseToItsPicture) {
  ASSERT_TRUE(texw::picture_font_load(KZV_TITLE_FONT));
  // The lowest PSNR of the CPU decode against the source picture, by class, over all footprints
  // (the largest blocks lose the most): the first measurement less 1 dB, rounded down to 0.5 dB,
  // which leaves room for another build of the encoder. A picture flipped or shifted on its way
  // loses far more.
  const double kFloor[texw::PIC_CLASSES] = {38.0, 23.0, 15.0, 30.0, 14.5};
  std::map<int, double> worst;
  std::map<std::pair<int, bool>, int> profiles;
  for (const texw::TitleTexture &tt : texw::title_textures()) {
    const std::string file = slurp(std::string(KZV_TITLE_DIR) + "/romfs/" + tt.path);
    ASSERT_FALSE(file.empty()) << tt.path;
    TexpreTexture t;
    const char *why = texpre_read((const u8 *)file.data(), file.size(), tt.index, &t);
    ASSERT_EQ(why, nullptr) << tt.path << " " << tt.index << ": " << why;
    EXPECT_EQ(t.width, tt.width);
    EXPECT_EQ(t.height, tt.height);
    EXPECT_EQ(t.bw, texw::kFootprints[tt.footprint][0]);
    EXPECT_EQ(t.bh, texw::kFootprints[tt.footprint][1]);
    EXPECT_EQ(t.srgb, tt.srgb);
    EXPECT_NE(t.width % 4, 0u);
    ++profiles[{tt.footprint, tt.srgb}];
    std::vector<u8> rgba((size_t)t.width * t.height * 4);
    astc_decode_ldr(t.blocks.data(), (int)t.width, (int)t.height, (int)t.bw, (int)t.bh, t.srgb, rgba.data());
    const std::vector<u8> src = texw::picture(tt.cls, (int)tt.width, (int)tt.height, tt.seed);
    const double psnr = texpre_psnr(src.data(), rgba.data(), rgba.size());
    EXPECT_GE(psnr, kFloor[tt.cls]) << texw::picture_class_name(tt.cls) << " " << (int)t.bw << "x" << (int)t.bh;
    if (!worst.count(tt.cls) || psnr < worst[tt.cls]) worst[tt.cls] = psnr;
  }
  for (const auto &w : worst) printf("%s: lowest PSNR %.2f dB\n", texw::picture_class_name(w.first), w.second);
  EXPECT_EQ(profiles.size(), 28u) << "every footprint, sRGB and linear";
}

TEST(TitleTextures, ThePlainTextureIsNotTaken) {
  const std::string file = slurp(std::string(KZV_TITLE_DIR) + "/romfs/" + texw::title_plain_path());
  TexpreTexture t;
  const char *why = texpre_read((const u8 *)file.data(), file.size(), texw::kTitlePlainIndex, &t);
  EXPECT_STREQ(why, "its format 0xb01 is not ASTC");
}

}  // namespace
