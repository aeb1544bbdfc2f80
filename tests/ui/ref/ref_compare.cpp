/*
 * Decides whether a rendered RGBA picture is close enough to a stored PNG for a test to pass.
 * ref_compare loads the reference by name and hands equal-sized pictures to ref_judge, which does
 * the arithmetic and touches no files. A failed comparison leaves the new picture in the caller's
 * folder, along with a difference picture when the sizes matched. With KZV_UPDATE_REFS set to 1
 * nothing is compared, and the new picture becomes the reference.
 */
#include "tests/ui/ref/ref_compare.h"

#include <cstdlib>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "tests/support/png_check.h"

namespace {

// A difference of exactly 24 still passes. The failure text in ref_judge spells the number out, so
// change both together.
constexpr int kChannelTolerance = 24;
constexpr double kOverShare = 0.002, kMeanMax = 0.5;

// Compressed, so that the references stay small in the repository.
bool write(const std::string &path, const std::vector<u8> &rgba, int w, int h) {
  return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

}  // namespace

RefVerdict ref_judge(const std::vector<u8> &got, const std::vector<u8> &want, int w, int h) {
  RefVerdict v;
  const size_t n = (size_t)w * (size_t)h;
  // Rejecting zero and negative sizes here also keeps n above zero for the divisions below.
  if (w <= 0 || h <= 0 || got.size() != n * 4 || want.size() != n * 4) {
    v.why = "the pictures differ in size";
    return v;
  }
  size_t over = 0;
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    bool off = false;
    for (int c = 0; c < 4; c++) {
      const int d = std::abs((int)got[i * 4 + c] - (int)want[i * 4 + c]);
      sum += d;
      off |= d > kChannelTolerance;
    }
    // A pixel counts once, however many of its channels are off.
    over += off;
  }
  v.over_share = (double)over / (double)n;
  v.mean = sum / (double)(n * 4);
  v.ok = v.over_share <= kOverShare && v.mean <= kMeanMax;
  if (!v.ok)
    v.why = std::to_string(v.over_share * 100) + " % of pixels off by more than 24, mean difference " +
            std::to_string(v.mean);
  return v;
}

RefVerdict ref_compare(const std::string &name, const std::vector<u8> &got, int w, int h, const std::string &out_dir) {
  const std::string ref = std::string(KZV_SOURCE_DIR) + "/tests/ui/ref/" + name + ".png";
  const char *update = getenv("KZV_UPDATE_REFS");
  if (update && strcmp(update, "1") == 0) {
    RefVerdict v;
    v.ok = write(ref, got, w, h);
    v.why = v.ok ? "" : "could not write " + ref;
    return v;
  }
  const PngDecoded want = png_decode(ref, 4);
  RefVerdict v;
  if (want.px.empty()) {
    v.why = "no reference " + ref + " (" + want.fault + "); run with KZV_UPDATE_REFS=1 to make it";
  } else if (want.w != w || want.h != h) {
    v.why = "the reference " + ref + " is " + std::to_string(want.w) + "x" + std::to_string(want.h);
  } else {
    v = ref_judge(got, want.px, w, h);
    if (v.ok) return v;
    std::vector<u8> diff(got.size());
    for (size_t i = 0; i < diff.size(); i += 4) {
      int m = 0;
      for (int c = 0; c < 3; c++) m = std::max(m, std::abs((int)got[i + c] - (int)want.px[i + c]));
      // Differences are shown four times as strong: 24 becomes grey 96, and 64 or more becomes
      // white. Alpha is left out, so a difference in alpha alone stays black.
      diff[i] = diff[i + 1] = diff[i + 2] = (u8)std::min(255, m * 4);
      diff[i + 3] = 255;
    }
    write(out_dir + "/" + name + "-diff.png", diff, w, h);
  }
  write(out_dir + "/" + name + ".png", got, w, h);
  v.ok = false;
  v.why += "; picture and difference in " + out_dir;
  return v;
}
