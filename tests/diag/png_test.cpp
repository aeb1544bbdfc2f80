// Screenshot pictures: each file is judged by pngcheck, decoded by stb_image and by the tests' own
// reader, and its zlib stream is walked block by block, so a writer fault shows as a mismatch
// rather than agreeing with itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/diag/diag_png.h"
#include "platform/plat_file.h"
#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/support/png_read.h"

namespace {

u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

// The stored blocks of the file's one IDAT: each one's length and BFINAL bit.
struct Block {
  u32 len;
  int final;
};
std::vector<Block> stored_blocks(const std::vector<u8> &f, std::string *fault) {
  std::vector<Block> out;
  const size_t idat = 8 + 25;
  if (f.size() < idat + 12 || memcmp(&f[idat + 4], "IDAT", 4) != 0) {
    *fault = "no IDAT after IHDR";
    return out;
  }
  const u32 n = be32(&f[idat]);
  const u8 *z = &f[idat + 8];
  if (z[0] != 0x78 || z[1] != 0x01) *fault = "zlib header is not 78 01";
  size_t k = 2;
  while (k + 5 <= n) {
    const u32 len = z[k + 1] | (u32)z[k + 2] << 8, nlen = z[k + 3] | (u32)z[k + 4] << 8;
    if ((z[k] & 6) != 0 || (len ^ 0xFFFF) != nlen) {
      *fault = "block at " + std::to_string(k) + " is not a stored block";
      break;
    }
    out.push_back({len, z[k] & 1});
    k += 5 + len;
    if (z[k - 5 - len] & 1) break;
  }
  if (k + 4 != n && fault->empty()) *fault = "the stream does not end with the Adler-32 after the last block";
  return out;
}

struct PicCase {
  const char *name;
  u32 w, h;
  std::vector<u32> blocks;  // the stored blocks' lengths, in order
};
void PrintTo(const PicCase &c, std::ostream *os) { *os << c.name; }

class PngWrite : public testing::TestWithParam<PicCase> {};

TEST_P(PngWrite, PassesPngcheckAndDecodesToTheInput) {
  const PicCase &pc = GetParam();
  std::vector<u8> px((size_t)pc.w * pc.h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 7 + i / 4093);
  const std::string path = test_dir(std::string("png_") + pc.name) + "/p.png";
  char err[160] = "";
  ASSERT_EQ(diag_png_write(path.c_str(), px.data(), pc.w, pc.h, err, sizeof err), 1) << err;

  const PngChecked chk = png_check(path);
  EXPECT_EQ(chk.exit_code, 0) << chk.output;
  const PngDecoded stb = png_decode(path, 4);
  ASSERT_EQ(stb.fault, "");
  EXPECT_EQ(stb.w, (int)pc.w);
  EXPECT_EQ(stb.h, (int)pc.h);
  EXPECT_TRUE(stb.px == px) << "stb_image decodes other pixels";
  const Png own = read_png(path);
  ASSERT_EQ(own.fault, "");
  EXPECT_EQ(own.depth, 8);
  EXPECT_EQ(own.color, 6);
  EXPECT_TRUE(own.rgba == px);

  std::string fault;
  const std::vector<Block> blocks = stored_blocks(file_bytes(path), &fault);
  EXPECT_EQ(fault, "");
  ASSERT_EQ(blocks.size(), pc.blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].len, pc.blocks[i]) << "block " << i;
    EXPECT_EQ(blocks[i].final, i + 1 == blocks.size()) << "block " << i;
  }
}

// Raw sizes are h x (1 + 4w): a filter byte a row. 65536 raw bytes cannot be had with four bytes a
// texel (the row length is odd), so the first picture past one block has 65540.
INSTANTIATE_TEST_SUITE_P(Sizes, PngWrite,
                         testing::Values(PicCase{"one_texel", 1, 1, {5}},  // filter byte and one texel
                                         PicCase{"odd", 3, 5, {65}},
                                         PicCase{"one_full_block", 64, 255, {65535}},
                                         PicCase{"one_byte_over", 1, 13108, {65535, 5}},
                                         PicCase{"several_blocks", 480, 270, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 59925}}),
                         [](const testing::TestParamInfo<PicCase> &i) { return std::string(i.param.name); });

TEST(PngWrite, RefusesSizesItCannotHold) {
  u8 px[4] = {};
  char err[160] = "";
  const std::string path = test_dir("png_refused") + "/p.png";
  EXPECT_EQ(diag_png_write(path.c_str(), px, 0, 1, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("0x1"), std::string::npos) << err;
  EXPECT_EQ(diag_png_write(path.c_str(), px, 1, 16385, err, sizeof err), 0);
  EXPECT_FALSE(plat_file_exists(path.c_str()));
}

TEST(PngWrite, UnwritablePathIsReported) {
  u8 px[4] = {};
  char err[160] = "";
  EXPECT_EQ(diag_png_write("/nonexistent-dir/x/shot.png", px, 1, 1, err, sizeof err), 0);
  EXPECT_STRNE(err, "");
}

// The form for callers that cannot go on without the picture ends the run with the file's name.
TEST(PngWrite, TheFatalFormEndsTheRunWhenTheFileCannotBeWritten) {
  const ChildResult r = run_in_child([] {
    u8 px[4] = {};
    rt_write_png("/nonexistent-dir/x/shot.png", px, 1, 1);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("boot: cannot write /nonexistent-dir/x/shot.png"), std::string::npos) << r.output;
}

// The checksums against values worked out independently of the writer.
TEST(PngWrite, ChecksumsOfKnownInputs) {
  const u8 abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(diag_crc32(abc, 3), 0x352441C2u);
  EXPECT_EQ(diag_adler32(abc, 3), 0x024D0127u);
  // Long enough that the sums wrap the modulus many times.
  std::vector<u8> ff(100000, 0xFF);
  u32 a = 1, b = 0;
  for (u8 v : ff) a = (a + v) % 65521, b = (b + a) % 65521;
  EXPECT_EQ(diag_adler32(ff.data(), ff.size()), b << 16 | a);
}

}  // namespace
