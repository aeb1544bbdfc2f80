// The frame-generation probe's picture reader on damaged and valid files, and on the title's own
// pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "probes/fg_probe_int.h"

namespace {

// Builds a picture file: width and height as little-endian 32-bit values, then 4 bytes a pixel.
// extra makes the body longer or shorter than the header says: 3x2 with extra 1 gives 8 + 25 = 33
// bytes.
std::vector<u8> file_of(u32 w, u32 h, i64 extra) {
  std::vector<u8> f(8);
  for (int i = 0; i < 4; ++i) {
    f[i] = (u8)(w >> (8 * i));
    f[4 + i] = (u8)(h >> (8 * i));
  }
  const i64 body = (i64)w * h * 4 + extra;
  // A body that is empty, negative or 256 MiB and more is left out, leaving the bare header. For
  // 0x40000000 squared the body is 2^62 bytes, which is 0 in 32 bits, so a reader that wrapped
  // would accept those 8 bytes.
  if (body > 0 && body < (1ll << 28)) f.resize(8 + (size_t)body, 0x5A);
  return f;
}

TEST(FgProbePicture, DamagedAndValidFiles) {
  struct Case {
    const char *what;
    std::vector<u8> bytes;
    int ok;
  } cases[] = {
      {"empty", {}, 0},
      {"seven bytes of header", {1, 0, 0, 0, 1, 0, 0}, 0},
      {"header only, 1x1", file_of(1, 1, -4), 0},
      {"1x1", file_of(1, 1, 0), 1},
      {"one byte too long", file_of(3, 2, 1), 0},
      {"one byte short", file_of(3, 2, -1), 0},
      {"width 0", file_of(0, 4, 0), 0},
      {"height 0", file_of(4, 0, 0), 0},
      {"width 8192", file_of(8192, 1, 0), 1},
      {"width 8193", file_of(8193, 1, 0), 0},
      {"height 8193", file_of(1, 8193, 0), 0},
      // A size whose byte count overflows 32 bits must not wrap to the file's length.
      {"width and height 0x40000000", file_of(0x40000000u, 0x40000000u, 0), 0},
      {"640x360", file_of(640, 360, 0), 1},
  };
  for (const Case &c : cases) {
    FgProbePicture p{};
    const int got = fg_probe_picture(c.bytes.data(), c.bytes.size(), &p);
    EXPECT_EQ(got, c.ok) << c.what;
    if (got) {
      EXPECT_EQ((u64)p.w * p.h * 4 + 8, c.bytes.size()) << c.what;
      // The pixels are not copied: px points into the caller's buffer, which must outlive the
      // picture.
      EXPECT_EQ(p.px, c.bytes.data() + 8) << c.what;
    }
  }
  FgProbePicture p{};
  EXPECT_EQ(fg_probe_picture(nullptr, 8, &p), 0);
}

TEST(FgProbePicture, TheTitlesPicturesRead) {
  for (const char *name : {"a.rgba", "b.rgba", "half.rgba"}) {
    const std::string path = std::string(KZV_FG_PICS_DIR) + "/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<u8> bytes;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    FgProbePicture p{};
    // Stops here on failure, since the size checks below need a filled picture.
    ASSERT_EQ(fg_probe_picture(bytes.data(), bytes.size(), &p), 1) << name;
    EXPECT_EQ(p.w, 640u);
    EXPECT_EQ(p.h, 360u);
  }
}

}  // namespace
