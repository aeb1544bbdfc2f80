// The flight recorder's thumbnails from the presenter's real ring: each picture of a dump passes
// pngcheck and decodes to exactly the ring's pixels (alpha dropped).
#include <cstdlib>

#include "core/diag/flight_int.h"
#include "platform/plat_file.h"
#include "tests/present/shot/shot_world.h"
#include "tests/support/child.h"
#include "tests/support/png_check.h"

namespace {

class ShotFlight : public ShotWorld {
 protected:
  void TearDown() override {
    flight_set_sources(nullptr);
    ShotWorld::TearDown();
  }
};

TEST_F(ShotFlight, DumpThumbnailsAreTheRingsPixels) {
  // A BGRA swapchain: the ring's copies are swapped back to RGBA before they are encoded.
  make_image(VK_FORMAT_B8G8R8A8_UNORM, 640, 360);
  vk_thumbs_enable(8);
  static const FlightSources ring = {nullptr, nullptr, vk_thumbs_enable, vk_thumbs_read};
  flight_set_sources(&ring);
  for (u64 f = 1; f <= 6; ++f) {
    std::vector<u8> m = shot_pattern(VK_FORMAT_B8G8R8A8_UNORM, w_, h_);
    for (size_t i = 0; i < m.size(); i += 97) m[i] = (u8)(m[i] + f * 31);  // each frame its own picture
    set_contents(m);
    vk_thumbs_frame(f);
    ASSERT_EQ(present(), SHOT_THUMB) << f;
  }
  present();
  present();  // frames 1..6 have come round: readable

  const std::string dir = test_dir("shot_flight") + "/dump";
  constexpr int n = 7;  // frame 7 has no thumbnail
  DumpJob *job = (DumpJob *)calloc(1, sizeof(DumpJob) + sizeof(Rec) * n);
  ASSERT_NE(job, nullptr);
  job->n = n;
  job->trig_frame = 3;
  job->why = "F8";
  job->thumbs = 1;
  snprintf(job->dir, sizeof job->dir, "%s", dir.c_str());
  job->recs = (Rec *)(job + 1);
  for (int i = 0; i < n; ++i) job->recs[i].frame = (u64)i + 1;
  flight_test_retry_wait(1000000);
  flight_dump_run(job);  // frees the job

  std::vector<u8> rgba(TH_SLOT_BYTES);
  for (u64 f = 1; f <= 6; ++f) {
    SCOPED_TRACE(f);
    char name[32];
    snprintf(name, sizeof name, "/f%06llu.png", (unsigned long long)f);
    const PngChecked chk = png_check(dir + name);
    EXPECT_EQ(chk.exit_code, 0) << chk.output;
    const PngDecoded got = png_decode(dir + name, 3);
    ASSERT_EQ(got.fault, "");
    ASSERT_EQ(got.w, 320);
    ASSERT_EQ(got.h, 180);
    ASSERT_TRUE(vk_thumbs_read(f, rgba.data()));
    std::vector<u8> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
    EXPECT_TRUE(got.px == rgb) << "the picture differs from the ring's thumbnail";
  }
  EXPECT_FALSE(plat_file_exists((dir + "/f000007.png").c_str()));
  const std::vector<u8> tsv = file_bytes(dir + "/frames.tsv");
  const std::string text(tsv.begin(), tsv.end());
  EXPECT_NE(text.find("\n6\t"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "0\n") << "frame 7's thumb column";
}

}  // namespace
