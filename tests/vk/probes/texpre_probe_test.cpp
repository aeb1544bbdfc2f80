// --probe-texpre run by the program on the software driver, validated, over the test title's
// textures (every picture class in every footprint): the offline BC7 encoder must keep more of
// the ASTC textures' quality than the GPU's mode-6 encoder, in the median and on every texture,
// and each picture class must stay above its floor. Then the runs that measure nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

constexpr char kList[] = KZV_TITLE_DIR "/texpre-list.tsv";

// One texture's line.
struct Measured {
  std::string path;
  int index = 0;
  double gpu = 0, enc = 0, gpu_pm = 0, enc_pm = 0;
};

std::vector<Measured> parse(const std::string &out) {
  std::vector<Measured> m;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    char path[1024];
    Measured r;
    unsigned w, h, bw, bh;
    // "probe-texpre: %s %d %ux%u ASTC %ux%u%s: GPU mode 6 %.2f dB, bc7enc %.2f dB; premultiplied ..."
    const size_t colon = line.find(": GPU mode 6 ");
    if (line.rfind("probe-texpre: ", 0) != 0 || colon == std::string::npos) continue;
    if (sscanf(line.c_str(), "probe-texpre: %1023s %d %ux%u ASTC %ux%u", path, &r.index, &w, &h, &bw, &bh) != 6 ||
        sscanf(line.c_str() + colon, ": GPU mode 6 %lf dB, bc7enc %lf dB; premultiplied GPU %lf dB, bc7enc %lf dB",
               &r.gpu, &r.enc, &r.gpu_pm, &r.enc_pm) != 4) {
      ADD_FAILURE() << "unreadable line: " << line;
      continue;
    }
    r.path = path;
    m.push_back(r);
  }
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool asan(void) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
}

TEST(TexpreProbe, TheOfflineEncoderKeepsMoreOfTheTitlesTexturesThanTheGpusModeSix) {
  if (asan()) GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
  const ChildResult r = run_kzv({"--probe-texpre"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR,
                                                     "KZV_VK_VALIDATION=1", std::string("KZV_TEXPRE_PROBE_LIST=") + kList});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  // The list's plain RGBA8 texture is skipped with its reason; the 70 ASTC ones are measured.
  EXPECT_NE(r.output.find("probe-texpre: skipped Tex/gradient.tex.zs 14: its format 0xb01 is not ASTC"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("probe-texpre: 70 textures; median PSNR"), std::string::npos) << r.output;
  const std::vector<Measured> m = parse(r.output);
  ASSERT_EQ(m.size(), 70u) << r.output;

  std::vector<double> gpu, enc;
  std::map<std::string, double> worst;  // the lowest offline PSNR of each picture class
  for (const Measured &t : m) {
    gpu.push_back(t.gpu);
    enc.push_back(t.enc);
    EXPECT_GE(t.enc, t.gpu - 0.1) << t.path << " " << t.index << ": more than 0.1 dB below the GPU's mode 6";
    const std::string cls = t.path.substr(4, t.path.find('.') - 4);  // Tex/<class>.tex.zs
    if (!worst.count(cls) || t.enc < worst[cls]) worst[cls] = t.enc;
  }
  EXPECT_GT(median(enc), median(gpu));
  // Floors from the first measurement on the software driver, rounded down to 0.5 dB.
  const std::map<std::string, double> kFloor = {
      {"gradient", 48.5}, {"edges", 46.0}, {"noise", 29.5}, {"alpha", 43.5}, {"text", 35.5}};
  ASSERT_EQ(worst.size(), kFloor.size());
  for (const auto &f : kFloor) {
    printf("%s: lowest offline PSNR %.2f dB (floor %.1f)\n", f.first.c_str(), worst[f.first], f.second);
    EXPECT_GE(worst[f.first], f.second) << f.first;
  }
}

TEST(TexpreProbe, WithoutAListItSaysWhatToSet) {
  if (asan()) GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
  const ChildResult r = run_kzv({"--probe-texpre"}, {"KZV_NO_LAUNCHER=1", "KZV_TEXPRE_PROBE_LIST"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("probe-texpre: FAIL set KZV_TEXPRE_PROBE_LIST to a file of \"<romfs path>\\t<index>\" "
                          "lines\n"),
            std::string::npos)
      << r.output;
}

TEST(TexpreProbe, AListOfMissingFilesMeasuresNothing) {
  if (asan()) GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
  const std::string dir = test_dir("texpre_missing");
  const std::string list = dir + "/list.tsv";
  FILE *f = fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Two missing files, a line without its index and a line that is only text.
  fputs("Tex/none.tex.zs\t0\nTex/other.tex.zs\t3\nTex/gradient.tex.zs\nnothing here\n", f);
  fclose(f);
  const ChildResult r =
      run_kzv({"--probe-texpre"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_TEXPRE_PROBE_LIST=" + list});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("probe-texpre: skipped Tex/none.tex.zs 0: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("probe-texpre: skipped Tex/other.tex.zs 3: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Tex/gradient.tex.zs"), std::string::npos) << "a line without its index is not read";
  EXPECT_NE(r.output.find("probe-texpre: FAIL no texture\n"), std::string::npos) << r.output;
}

}  // namespace
