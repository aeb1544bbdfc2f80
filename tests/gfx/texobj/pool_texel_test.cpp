// Texture and sampler pools reach the back end's registrations; texel copies settle their
// strides and reach the back end's copies.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/texobj/rec_backend.h"
#include "tests/gfx/texobj/tex_util.h"
#include "tests/support/fatal_case.h"

namespace {

class TexPoolTest : public RecTest {};

TEST_F(TexPoolTest, InitializeRecordsWhereThePoolLives) {
  for (const char *name : {"qgxTexturePoolInitialize", "qgxSamplerPoolInitialize"}) {
    alignas(8) u8 obj[32];
    memset(obj, 0xAA, sizeof obj);
    EXPECT_EQ(call(name, obj, {0x5000, 0x300, 4096 | kJunk}).x[0], 1u);
    const dpool_t *p = (const dpool_t *)obj;
    EXPECT_EQ(p->pool, 0x5000u) << name;
    EXPECT_EQ(p->off, 0x300) << name;
    EXPECT_EQ(p->n, 4096) << name;
    EXPECT_EQ(p->zero, 0u) << name;
  }
}

TEST_F(TexPoolTest, RegistrationsReachTheBackEnd) {
  alignas(8) u8 pool[32] = {};
  TexBuilder b;
  rgba8(b, 8, 8);
  Tex t;
  init(t, b);
  alignas(8) view_t v{};
  call("qgxTexturePoolRegisterTexture", pool, {7 | kJunk, addr(&t), addr(&v)});
  call("qgxTexturePoolRegisterTexture", pool, {0xFFFFFFFF, addr(&t), 0});
  alignas(8) samp_t s{};
  call("qgxSamplerPoolRegisterSampler", pool, {3, addr(&s)});
  const auto &c = rec_calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].what, 't');
  EXPECT_EQ(c[0].id, 7);
  EXPECT_EQ(c[0].obj, &t.rec);
  EXPECT_EQ(c[0].view, &v);
  EXPECT_EQ(c[1].id, -1);
  EXPECT_EQ(c[1].view, nullptr);
  EXPECT_EQ(c[2].what, 's');
  EXPECT_EQ(c[2].id, 3);
  EXPECT_EQ(c[2].obj, &s.p);
}

// Region 10 x 5 of RGBA8 (4-byte texels) and of a 4x4-block format of 16 bytes.
struct Strides {
  const char *name;
  i32 format;
  u64 row, image;          // given; 0 = tightest
  i64 want_row, want_image;
};
const Strides kStrides[] = {
    {"tightest", QGX_FORMAT_RGBA8, 0, 0, 40, 200},
    {"given", QGX_FORMAT_RGBA8, 64, 1000, 64, 1000},
    {"row given", QGX_FORMAT_RGBA8, 48, 0, 48, 240},
    {"blocks", QGX_FORMAT_RGBA_DXT5_SRGB, 0, 0, 48, 96},
};
TEST_F(TexPoolTest, TexelCopiesPassTheStrides) {
  for (const Strides &s : kStrides) {
    TexBuilder b;
    rgba8(b, 64, 64);
    call("qgxTextureBuilderSetFormat", &b, {(u64)s.format});
    Tex t;
    init(t, b);
    QGXcopyRegion r{1, 2, 0, 10, 5, 1};
    u8 buf[16];
    for (const char *name : {"qgxTextureReadTexelsStrided", "qgxTextureWriteTexelsStrided"}) {
      size_t before = rec_calls().size();
      call(name, &t, {0, addr(&r), addr(buf), s.row, s.image});
      ASSERT_EQ(rec_calls().size(), before + 1) << s.name;
      const RecCall &c = rec_calls().back();
      EXPECT_EQ(c.obj, &t.rec);
      EXPECT_EQ(c.region, &r);
      EXPECT_EQ(c.row, s.want_row) << s.name << " " << name;
      EXPECT_EQ(c.image, s.want_image) << s.name << " " << name;
    }
  }
}

TEST_F(TexPoolTest, PlainCopiesUseTheTightestStridesAndReadMayReinterpret) {
  TexBuilder b;
  rgba8(b, 64, 64);
  Tex t;
  init(t, b);
  QGXcopyRegion r{0, 0, 0, 3, 3, 1};
  alignas(8) view_t v{};
  v.flags = 0x4;
  v.format = QGX_FORMAT_RGBA8_SRGB;
  u8 buf[64];
  call("qgxTextureReadTexels", &t, {addr(&v), addr(&r), addr(buf), 999, 999});
  v.format = QGX_FORMAT_RGBA8;
  call("qgxTextureWriteTexels", &t, {addr(&v), addr(&r), addr(buf), 999, 999});
  ASSERT_EQ(rec_calls().size(), 2u);
  EXPECT_EQ(rec_calls()[0].what, 'R');
  EXPECT_EQ(rec_calls()[0].view, &v);
  EXPECT_EQ(rec_calls()[1].what, 'W');
  for (const RecCall &c : rec_calls()) {
    EXPECT_EQ(c.row, 12);
    EXPECT_EQ(c.image, 36);
  }
}

void copy(i32 format, const char *name, u64 row, u64 image, bool reinterpret) {
  TexBuilder b;
  rgba8(b, 64, 64);
  call("qgxTextureBuilderSetFormat", &b, {(u64)format});
  Tex t;
  init(t, b);
  QGXcopyRegion r{0, 0, 0, 10, 5, 1};
  alignas(8) view_t v{};
  v.flags = 0x4;
  v.format = QGX_FORMAT_RGBA8_SRGB;
  u8 buf[16];
  call(name, &t, {reinterpret ? addr(&v) : 0, addr(&r), addr(buf), row, image});
}
void unknown_format() { copy(0, "qgxTextureReadTexels", 0, 0, false); }
void row_too_small() { copy(QGX_FORMAT_RGBA8, "qgxTextureReadTexelsStrided", 39, 0, false); }
void image_too_small() { copy(QGX_FORMAT_RGBA8, "qgxTextureWriteTexelsStrided", 40, 199, false); }
void reinterpreting_write() { copy(QGX_FORMAT_RGBA8, "qgxTextureWriteTexels", 0, 0, true); }
void no_region() {
  TexBuilder b;
  rgba8(b, 8, 8);
  Tex t;
  init(t, b);
  u8 buf[16];
  call("qgxTextureWriteTexels", &t, {0, 0, addr(buf)});
}
// Copies that reach the null back end, whose read zeroes every row it was told of: the strides
// and the buffer must be settled before it runs.
void null_copy(const char *name, QGXcopyRegion r, u64 buf, u64 row, u64 image) {
  rt_config()->gpu = "null";
  gfx_backend_forget();
  TexBuilder b;
  rgba8(b, 64, 64);
  Tex t;
  init(t, b);
  call(name, &t, {0, addr(&r), buf, row, image});
}
// The last n bytes of a read-write page in front of a page without access.
u64 before_no_access(u64 n, int prot = PROT_READ | PROT_WRITE) {
  u8 *m = (u8 *)mmap(nullptr, 8192, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m + 4096, 4096, PROT_NONE) != 0) abort();
  return (u64)(uintptr_t)(m + 4096 - n);
}
void row_stride_2_to_62() {
  static u8 buf[64];
  null_copy("qgxTextureReadTexelsStrided", {0, 0, 0, 10, 5, 1}, addr(buf), 1ull << 62, 0);
}
void image_stride_times_depth() {
  static u8 buf[64];
  null_copy("qgxTextureReadTexelsStrided", {0, 0, 0, 1, 1, 9}, addr(buf), 4, 1ull << 60);
}
void negative_image_stride() {
  static u8 buf[64];
  null_copy("qgxTextureReadTexelsStrided", {0, 0, 0, 1, 1, 2}, addr(buf), 4, ~0ull);
}
void read_past_the_buffer() { null_copy("qgxTextureReadTexels", {0, 0, 0, 10, 5, 1}, before_no_access(64), 0, 0); }
void read_into_read_only() {
  null_copy("qgxTextureReadTexels", {0, 0, 0, 2, 2, 1}, before_no_access(64, PROT_READ), 0, 0);
}
void write_from_nothing_mapped() { null_copy("qgxTextureWriteTexels", {0, 0, 0, 2, 2, 1}, 0x1000, 0, 0); }

const FatalCase kFatal[] = {
    {"RowStride2To62", row_stride_2_to_62, "qgx: ReadTexels: the region and its strides span more than 2^63 bytes"},
    {"ImageStrideTimesDepth", image_stride_times_depth,
     "qgx: ReadTexels: the region and its strides span more than 2^63 bytes"},
    {"NegativeImageStride", negative_image_stride, "qgx: ReadTexels: stride smaller than the region"},
    {"ReadPastTheBuffer", read_past_the_buffer,
     "(200 bytes) is in no memory pool nor in committed guest memory"},
    {"ReadIntoReadOnlyMemory", read_into_read_only, "(16 bytes) is in no memory pool nor in committed guest memory"},
    {"WriteFromNothingMapped", write_from_nothing_mapped,
     "qgx: WriteTexels: buffer at 0x1000 (16 bytes) is in no memory pool nor in committed guest memory"},
    {"NoRegion", no_region, "qgx: WriteTexels: no region"},
    {"UnknownFormat", unknown_format, "qgx: ReadTexels: unknown format 0"},
    {"RowStride", row_too_small, "qgx: ReadTexels: stride smaller than the region"},
    {"ImageStride", image_too_small, "qgx: WriteTexels: stride smaller than the region"},
    {"ReinterpretingWrite", reinterpreting_write, "qgx: WriteTexels: format-reinterpreting view not supported"},
};
class TexelFatal : public FatalCases {};
TEST_P(TexelFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Texel, TexelFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
