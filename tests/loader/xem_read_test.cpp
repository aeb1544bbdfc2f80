/*
 * Checks the loader's reading of XEM images in memory, from header bytes to placed code. xem_parse
 * validates a header and fills three Seg records plus the image size. xem_decode then takes one
 * Seg and the same file bytes and produces that segment's contents. Images come either from a
 * zeroed header with single fields set, or from Builder when real segments are needed. The last
 * two tests cover code patches, first their bounds and then their effect on a placed module.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/loader/ldr_fixture.h"
#include "tests/support/child.h"

namespace {

using namespace xemw;

// Goes through memcpy, so the offset needs no alignment, but nothing checks it: at + 4 must not
// exceed f.size().
void put32(std::vector<u8> &f, size_t at, u32 v) { memcpy(f.data() + at, &v, 4); }

// 256 bytes is the least a header can have: the same bytes cut to 255 are refused below.
std::vector<u8> bare_header() {
  std::vector<u8> f(256, 0);
  memcpy(f.data(), "XEM0", 4);
  return f;
}

TEST(XemRead, ImageSizeIsTheEndOfTheZeroFillRoundedToAPage) {
  std::vector<u8> f = bare_header();
  put32(f, 0x34, 0x12000);  // data memory offset
  put32(f, 0x38, 0x345);    // data size: data ends at 0x12345
  put32(f, 0x3C, 0x100);    // zero-filled area
  // Stored uncompressed, the 0x345 bytes would have to lie inside this 256-byte file and the parse
  // would fail.
  put32(f, 0x0C, 4);        // data compressed, stored size 0: nothing to read from the file
  Seg seg[3];
  u64 size = 0;
  LdrErr err;
  ASSERT_TRUE(xem_parse(f.data(), f.size(), "m", seg, &size, &err)) << err.text;
  // 0x12000 + 0x345 + 0x100 = 0x12445, which rounds up to 0x13000.
  EXPECT_EQ(size, 0x13000u);
}

TEST(XemRead, HeadersThatCannotBeReadAreRefused) {
  struct Case {
    const char *what;
    std::vector<u8> file;
    const char *message;
  };
  std::vector<u8> short_file = bare_header();
  short_file.pop_back();
  std::vector<u8> magic = bare_header();
  magic[3] = '1';
  std::vector<u8> outside = bare_header();
  put32(outside, 0x20, 0xF0);  // rodata at file offset 0xF0 ...
  put32(outside, 0x28, 0x11);  // ... 0x11 bytes long: one past the end
  std::vector<u8> compressed = bare_header();
  put32(compressed, 0x0C, 4);      // data compressed
  put32(compressed, 0x30, 0x100);  // at the end of the file
  put32(compressed, 0x38, 0x10);   // 16 bytes in memory, but the stored size ...
  put32(compressed, 0x68, 1);      // ... is what must fit
  Case cases[] = {
      {"255 bytes", short_file, "loader: m is not an XEM"},
      {"wrong magic", magic, "loader: m is not an XEM"},
      {"segment past the end", outside, "loader: m segment 1 lies outside the file"},
      {"compressed segment past the end", compressed, "loader: m segment 2 lies outside the file"},
  };
  for (const Case &c : cases) {
    Seg seg[3];
    u64 size = 0;
    // A fresh error for each case, so a message left by the previous one cannot satisfy the
    // comparison.
    LdrErr err;
    EXPECT_FALSE(xem_parse(c.file.data(), c.file.size(), "m", seg, &size, &err)) << c.what;
    EXPECT_STREQ(err.text, c.message) << c.what;
  }
}

// Keeps the written file next to its parsed segments, because a Seg holds only offsets and sizes
// and xem_decode needs the file bytes too. The constructor uses EXPECT, since gtest's ASSERT
// macros do not compile in a constructor, so a failed parse is reported but does not stop the
// test.
struct Written {
  Builder b{"m"};
  Output o;
  Seg seg[3];
  Written(bool compress) {
    for (bool &c : b.options().compress) c = compress;
    add_basics(b);
    b.add(RODATA, std::vector<u8>(300, 0x5A));
    o = b.write();
    u64 size = 0;
    LdrErr err;
    EXPECT_TRUE(xem_parse(o.file.data(), o.file.size(), "m", seg, &size, &err));
    EXPECT_EQ(size, o.image_size);
  }
};

TEST(XemRead, UncompressedAndCompressedSegmentsDecodeToTheSameBytes) {
  Written plain(false), packed(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plain.seg[i].compressed, 0);
    EXPECT_EQ(packed.seg[i].compressed, 1);
    ASSERT_EQ(plain.seg[i].size, packed.seg[i].size);
    std::vector<u8> a(plain.seg[i].size), b(packed.seg[i].size);
    LdrErr err;
    ASSERT_TRUE(xem_decode(plain.o.file.data(), plain.seg[i], a.data(), "m", i, &err));
    ASSERT_TRUE(xem_decode(packed.o.file.data(), packed.seg[i], b.data(), "m", i, &err)) << err.text;
    EXPECT_EQ(a, b) << "segment " << i;
    EXPECT_EQ(0, memcmp(a.data(), plain.o.file.data() + plain.seg[i].file_off, a.size())) << "copied unchanged";
  }
}

TEST(XemRead, LZ4BlocksThatDoNotExpandToTheSegmentAreCorrupt) {
  Written w(true);
  Seg cut = w.seg[1];
  cut.csize -= 1;  // the block ends one byte short
  Seg longer = w.seg[1];
  longer.size += 1;  // expands to one byte less than the segment
  // Both descriptors point at the same intact file bytes. Only csize or size differs, so the block
  // must expand to exactly the segment's size.
  for (const Seg &s : {cut, longer}) {
    std::vector<u8> out(s.size + 64);
    LdrErr err;
    EXPECT_FALSE(xem_decode(w.o.file.data(), s, out.data(), "m", 1, &err));
    EXPECT_STREQ(err.text, "loader: m segment 1: LZ4 data is corrupt");
  }
}

TEST(XemRead, CodePatchesMustLieWhollyInsideText) {
  const u8 bytes[4] = {1, 2, 3, 4};
  // 0xffc + 4 = 0x1000 ends exactly at the end of .text and is allowed; 0xffd + 4 = 0x1001 is one
  // byte over.
  RtImagePatch at_end{"main", 0x1000 - 4, bytes, 4}, past{"main", 0x1000 - 3, bytes, 4};
  ChildResult ok = run_in_child([&] { ldr_check_patch(at_end, 0, 0x1000); });
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  // A refused patch ends the process, hence the child.
  ChildResult bad = run_in_child([&] { ldr_check_patch(past, 0, 0x1000); });
  EXPECT_EQ(bad.exit_code, 70);
  EXPECT_NE(bad.output.find("FATAL: loader: a mod's code patch at main+0xffd lies outside .text"), std::string::npos)
      << bad.output;
}

TEST(XemRead, PlacementAppliesTheModulesCodePatches) {
  Builder b("main");
  add_basics(b);
  Placed p;
  static const u8 bytes[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  // Only main is built here, so the list also names a module that is not being placed.
  RtImagePatch patches[] = {{"main", 0x40, bytes, 4}, {"other", 0x40, bytes, 2}};
  p.game.image_patches = patches;
  p.game.nimage_patches = 2;
  place_all(&p, {&b});
  EXPECT_EQ(0, memcmp(reinterpret_cast<const void *>(p.set.mods[0].pub.base + 0x40), bytes, 4));
}

}  // namespace
