// Texture builders and textures: what the setters keep and the getters return, the TEX record,
// re-initialisation, the live-texture table, packaged data and the storage check.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <vector>

#include "gfx/qgx/api/qgx_api_obj_tex.h"
#include "tests/gfx/texobj/rec_backend.h"
#include "tests/gfx/texobj/tex_util.h"
#include "tests/support/fatal_case.h"

namespace {

TEST(TexBuilderTest, DefaultsKeepTheDeviceOnly) {
  TexBuilder b;
  call("qgxTextureBuilderSetDevice", &b, {0x1234});
  call("qgxTextureBuilderSetStorage", &b, {0x5678, 64});
  call("qgxTextureBuilderSetDefaults", &b);
  const tex_builder_t &r = b.rec;
  EXPECT_EQ(r.dev, 0x1234u);
  EXPECT_EQ(r.d.target, QGX_TEXTURE_TARGET_2D);
  EXPECT_EQ(r.d.width, 1u);
  EXPECT_EQ(r.d.height, 1u);
  EXPECT_EQ(r.d.depth, 1u);
  EXPECT_EQ(r.d.levels, 1u);
  EXPECT_EQ(r.d.format, 0);
  EXPECT_EQ(r.pool, 0u);
  EXPECT_EQ(r.off, 0);
  EXPECT_EQ(r.pkg_data, 0u);
  u32 s[4];
  call("qgxTextureBuilderGetSwizzle", &b, {addr(&s[0]), addr(&s[1]), addr(&s[2]), addr(&s[3])});
  EXPECT_EQ(std::vector<u32>(s, s + 4), (std::vector<u32>{2, 3, 4, 5}));
  EXPECT_EQ(r.d.pkg_block_h, 0u);
  EXPECT_EQ(r.d.swizzle_pad, 0u);
}

// Each setter and the getter that reads its field back; w registers carry junk above bit 31.
struct SetGet {
  const char *set, *get;
  u64 value, expect;
};
const SetGet kSetGet[] = {
    {"qgxTextureBuilderSetFlags", "qgxTextureBuilderGetFlags", 0x210 | kJunk, 0x210},
    {"qgxTextureBuilderSetTarget", "qgxTextureBuilderGetTarget", 4 | kJunk, 4},
    {"qgxTextureBuilderSetWidth", "qgxTextureBuilderGetWidth", 640 | kJunk, 640},
    {"qgxTextureBuilderSetHeight", "qgxTextureBuilderGetHeight", 480 | kJunk, 480},
    {"qgxTextureBuilderSetDepth", "qgxTextureBuilderGetDepth", 6 | kJunk, 6},
    {"qgxTextureBuilderSetLevels", "qgxTextureBuilderGetLevels", 9 | kJunk, 9},
    {"qgxTextureBuilderSetFormat", "qgxTextureBuilderGetFormat", 37 | kJunk, 37},
    {"qgxTextureBuilderSetSamples", "qgxTextureBuilderGetSamples", 4 | kJunk, 4},
    {"qgxTextureBuilderSetStride", "qgxTextureBuilderGetStride", 0x1000 | kJunk, 0x1000},
    {"qgxTextureBuilderSetDevice", "qgxTextureBuilderGetDevice", 0x7700001000, 0x7700001000},
    {"qgxTextureBuilderSetPackagedTextureData", "qgxTextureBuilderGetPackagedTextureData", 0x7700002000,
     0x7700002000},
};
TEST(TexBuilderTest, SettersAndGetters) {
  for (const SetGet &r : kSetGet) {
    TexBuilder b;
    call(r.set, &b, {r.value});
    EXPECT_EQ(call(r.get, &b).x[0], r.expect) << r.set;
  }
}

TEST(TexBuilderTest, SizesStorageAndClass) {
  TexBuilder b;
  call("qgxTextureBuilderSetSize3D", &b, {7, 8, 9});
  call("qgxTextureBuilderSetSize2D", &b, {5, 6});
  EXPECT_EQ(b.rec.d.width, 5u);
  EXPECT_EQ(b.rec.d.height, 6u);
  EXPECT_EQ(b.rec.d.depth, 1u);
  call("qgxTextureBuilderSetSize1D", &b, {3});
  EXPECT_EQ(b.rec.d.height, 1u);
  call("qgxTextureBuilderSetStorage", &b, {0x9000, (u64)-512});
  EXPECT_EQ(call("qgxTextureBuilderGetMemoryPool", &b).x[0], 0x9000u);
  EXPECT_EQ(call("qgxTextureBuilderGetMemoryOffset", &b).x[0], (u64)-512);
  EXPECT_EQ(call("qgxTextureBuilderGetStorageClass", &b).x[0], 1u);
  call("qgxTextureBuilderSetTarget", &b, {QGX_TEXTURE_TARGET_BUFFER});
  EXPECT_EQ(call("qgxTextureBuilderGetStorageClass", &b).x[0], 0u);
  EXPECT_EQ(call("qgxTextureBuilderGetZCullStorageSize", &b).x[0], 0u);
  EXPECT_EQ(call("qgxTextureBuilderGetDepthStencilMode", &b).x[0], 0u);
}

TEST(TexBuilderTest, SwizzleKeepsTheOtherBitsOfItsWord) {
  TexBuilder b;
  u8 layout[8] = {6, 1, 2, 3, 4, 5, 6, 7};
  call("qgxTextureBuilderSetPackagedTextureLayout", &b, {addr(layout)});
  call("qgxTextureBuilderSetSwizzle", &b, {0, 1 | kJunk, 5, 4});
  u32 s[4];
  call("qgxTextureBuilderGetSwizzle", &b, {addr(&s[0]), addr(&s[1]), addr(&s[2]), addr(&s[3])});
  EXPECT_EQ(std::vector<u32>(s, s + 4), (std::vector<u32>{0, 1, 5, 4}));
  EXPECT_EQ(b.rec.d.pkg_block_h, 7u);
}

TEST(TexBuilderTest, PackagedLayout) {
  TexBuilder b;
  u8 layout[8] = {255, 1, 2, 3, 4, 5, 6, 7};
  call("qgxTextureBuilderSetPackagedTextureLayout", &b, {addr(layout)});
  EXPECT_EQ(b.rec.has_layout, 1);
  EXPECT_EQ(b.rec.d.pkg_block_h, 0u);  // 255 + 1 wraps: picked as without a layout
  EXPECT_EQ(memcmp(b.rec.layout, layout, 8), 0);
  u8 l2[8] = {2};
  call("qgxTextureBuilderSetPackagedTextureLayout", &b, {addr(l2)});
  EXPECT_EQ(b.rec.d.pkg_block_h, 3u);
  call("qgxTextureBuilderSetPackagedTextureLayout", &b, {0});
  EXPECT_EQ(b.rec.has_layout, 0);
  EXPECT_EQ(b.rec.d.pkg_block_h, 0u);
  EXPECT_EQ(b.rec.layout[0], 2);  // the bytes stay
}

TEST(TexBuilderTest, StorageSizeAndAlignmentComeFromTheLayout) {
  TexBuilder b;
  rgba8(b, 100, 30);
  qgx_texlayout L;
  qgx_tex_layout(&b.rec.d, &L);
  ASSERT_GT(L.size, 100u * 30 * 4 - 1);
  EXPECT_EQ(tex_size(b), L.size);
  EXPECT_EQ(call("qgxTextureBuilderGetStorageAlignment", &b).x[0], L.align);
  call("qgxTextureBuilderSetFormat", &b, {0});
  EXPECT_EQ(tex_size(b), 0u);  // unknown format: logged, not fatal
}

class TexTest : public RecTest {};

TEST_F(TexTest, InitializeWritesTheRecord) {
  std::vector<u8> mem(1 << 16);
  FakePool pool(mem.data(), mem.size());
  TexBuilder b;
  rgba8(b, 64, 64);
  call("qgxTextureBuilderSetFlags", &b, {QGX_TEXTURE_FLAGS_COMPRESSIBLE});
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0x200});
  Tex t;
  ASSERT_EQ(init(t, b), 1u);
  const tex_t &r = t.rec;
  EXPECT_EQ(r.magic, QGX_TEX_MAGIC);
  EXPECT_EQ(memcmp(&r.d, &b.rec.d, sizeof r.d), 0);
  EXPECT_EQ(r.mem, addr(mem.data()) + 0x200);
  EXPECT_EQ(r.pool, addr(&pool));
  EXPECT_EQ(r.off, 0x200);
  EXPECT_NE(r.serial, 0u);
  EXPECT_EQ(r.L.size, tex_size(b));
  EXPECT_EQ(t.guard[0], 0xEE);
  EXPECT_EQ(t.guard[15], 0xEE);
  EXPECT_EQ(rec_count('r'), 0);  // a fresh object has nothing to release
  EXPECT_EQ(rec_count('t'), 0);  // nor is it registered before a pool says so
  // Getters.
  EXPECT_EQ(call("qgxTextureGetTextureAddress", &t).x[0], r.mem);
  EXPECT_EQ(call("qgxTextureGetMemoryPool", &t).x[0], addr(&pool));
  EXPECT_EQ(call("qgxTextureGetMemoryOffset", &t).x[0], 0x200u);
  EXPECT_EQ(call("qgxTextureGetDebugID", &t).x[0], r.serial);
  EXPECT_EQ(call("qgxTextureGetWidth", &t).x[0], 64u);
  EXPECT_EQ(call("qgxTextureGetFormat", &t).x[0], (u64)QGX_FORMAT_RGBA8);
  EXPECT_EQ(call("qgxTextureGetFlags", &t).x[0], (u64)QGX_TEXTURE_FLAGS_COMPRESSIBLE);
  EXPECT_EQ(call("qgxTextureGetTarget", &t).x[0], (u64)QGX_TEXTURE_TARGET_2D);
  EXPECT_EQ(call("qgxTextureGetStorageClass", &t).x[0], 1u);
  EXPECT_EQ(call("qgxTextureGetRawStorageClass", &t).x[0], 1u);
  tex_t live;
  ASSERT_EQ(qgx_tex_live_at(r.mem, &live), 1);
  EXPECT_EQ(memcmp(&live, &r, sizeof live), 0);
}

TEST_F(TexTest, InitializeAgainReleasesTheFirst) {
  std::vector<u8> mem(1 << 16);
  FakePool pool(mem.data(), mem.size());
  TexBuilder b;
  rgba8(b, 16, 16);
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0});
  Tex t;
  init(t, b);
  u64 first = t.rec.serial;
  init(t, b);
  ASSERT_EQ(rec_count('r'), 1);
  EXPECT_EQ(rec_calls()[0].obj, &t.rec);
  EXPECT_GT(t.rec.serial, first);
  call("qgxTextureFinalize", &t);
  EXPECT_EQ(rec_count('r'), 2);
  EXPECT_EQ(t.rec.magic, 0u);
  EXPECT_NE(t.rec.serial, 0u);  // the other fields stay
  call("qgxTextureFinalize", &t);  // not live: nothing more
  EXPECT_EQ(rec_count('r'), 2);
}

TEST_F(TexTest, LiveTableKeepsTheNewestAtAnAddress) {
  std::vector<u8> mem(1 << 16);
  FakePool pool(mem.data(), mem.size());
  TexBuilder b;
  rgba8(b, 16, 16);
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0x400});
  Tex t1, t2;
  init(t1, b);
  init(t2, b);
  const u64 at = t1.rec.mem;
  tex_t out;
  call("qgxTextureFinalize", &t1);
  ASSERT_EQ(qgx_tex_live_at(at, &out), 1);
  EXPECT_EQ(out.serial, t2.rec.serial);
  call("qgxTextureFinalize", &t2);
  EXPECT_EQ(qgx_tex_live_at(at, &out), 0);
  EXPECT_EQ(rec_count('r'), 2);
  EXPECT_EQ(qgx_tex_live_at(0, &out), 0);
}

TEST_F(TexTest, NoPoolMeansNoStorage) {
  TexBuilder b;
  rgba8(b, 16, 16);
  Tex t;
  ASSERT_EQ(init(t, b), 1u);
  EXPECT_EQ(t.rec.mem, 0u);
  EXPECT_EQ(call("qgxTextureGetTextureAddress", &t).x[0], 0u);
  call("qgxTextureFinalize", &t);
  EXPECT_EQ(rec_count('r'), 1);  // released all the same
}

TEST_F(TexTest, PackagedDataCopiesExactlyTheLayoutSize) {
  TexBuilder b;
  rgba8(b, 32, 32);
  const u64 size = tex_size(b);
  std::vector<u8> mem(size + 0x300, 0x11), pkg(size + 64, 0x77);
  FakePool pool(mem.data(), mem.size());
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0x100});
  call("qgxTextureBuilderSetPackagedTextureData", &b, {addr(pkg.data())});
  Tex t;
  ASSERT_EQ(init(t, b), 1u);
  EXPECT_EQ(mem[0xFF], 0x11);
  EXPECT_EQ(mem[0x100], 0x77);
  EXPECT_EQ(mem[0x100 + size - 1], 0x77);
  EXPECT_EQ(mem[0x100 + size], 0x11);
  ASSERT_EQ(rec_count('g'), 1);
  EXPECT_EQ((u64)rec_calls()[0].row, addr(mem.data()) + 0x100);
  EXPECT_EQ((u64)rec_calls()[0].image, size);
  call("qgxTextureFinalize", &t);
}

// A texture that does not fit its pool from its offset is refused, and the object keeps what it
// held: packaged data would otherwise be written past the pool's storage.
struct Misfit {
  const char *name;
  i64 pool_extra;  // pool bytes beyond offset + texture size (negative: too small)
  i64 off;
};
const Misfit kMisfits[] = {
    {"one byte short", -1, 0x200},
    {"offset past the end", 0, 0x7FFFFFFFFFFF0000},
    {"negative offset", 0, -0x200},
};
TEST_F(TexTest, InitializeRefusesStorageBeyondThePool) {
  TexBuilder b;
  rgba8(b, 32, 32);
  const u64 size = tex_size(b);
  std::vector<u8> mem(size + 0x400, 0x11), pkg(size, 0x77);
  call("qgxTextureBuilderSetPackagedTextureData", &b, {addr(pkg.data())});
  for (const Misfit &m : kMisfits) {
    u64 off = m.off < 0 || m.off > 0x200 ? 0x200 : (u64)m.off;
    FakePool pool(mem.data(), (u64)((i64)(off + size) + m.pool_extra));
    call("qgxTextureBuilderSetStorage", &b, {addr(&pool), (u64)m.off});
    Tex t;
    Tex before = t;
    EXPECT_EQ(init(t, b), 0u) << m.name;
    EXPECT_EQ(memcmp(t.bytes, before.bytes, sizeof t.bytes), 0) << m.name;
    EXPECT_EQ(mem[0x200 + size - 1], 0x11) << m.name;
  }
  // A live texture stays live when its re-initialisation is refused.
  FakePool good(mem.data(), mem.size());
  call("qgxTextureBuilderSetStorage", &b, {addr(&good), 0});
  call("qgxTextureBuilderSetPackagedTextureData", &b, {0});
  Tex t;
  ASSERT_EQ(init(t, b), 1u);
  FakePool small(mem.data(), size - 1);
  call("qgxTextureBuilderSetStorage", &b, {addr(&small), 0});
  EXPECT_EQ(init(t, b), 0u);
  EXPECT_EQ(t.rec.magic, QGX_TEX_MAGIC);
  EXPECT_EQ(rec_count('r'), 0);
  tex_t out;
  EXPECT_EQ(qgx_tex_live_at(t.rec.mem, &out), 1);
  call("qgxTextureFinalize", &t);
}

TEST_F(TexTest, StorageSizeIsTheLow32Bits) {
  Tex t;
  memset(t.bytes, 0, sizeof t.bytes);
  t.rec.L.size = 5ull << 30;
  EXPECT_EQ(call("qgxTextureGetStorageSize", &t).x[0], 1ull << 30);
}

TEST_F(TexTest, CompareLooksAtDescriptionAndAddress) {
  std::vector<u8> mem(1 << 16);
  FakePool pool(mem.data(), mem.size());
  TexBuilder b;
  rgba8(b, 16, 16);
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0});
  Tex a, a2, c;
  init(a, b);
  init(a2, b);
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0x1000});
  init(c, b);
  EXPECT_EQ(call("qgxTextureCompare", &a, {addr(&a)}).x[0], 1u);
  EXPECT_EQ(call("qgxTextureCompare", &a, {addr(&a2)}).x[0], 1u);  // serials differ: not compared
  EXPECT_EQ(call("qgxTextureCompare", &a, {addr(&c)}).x[0], 0u);
  for (Tex *t : {&a, &a2, &c}) call("qgxTextureFinalize", t);
}

TEST_F(TexTest, ViewOffsets) {
  TexBuilder b;
  rgba8(b, 64, 64);
  call("qgxTextureBuilderSetTarget", &b, {QGX_TEXTURE_TARGET_2D_ARRAY});
  call("qgxTextureBuilderSetDepth", &b, {6});
  call("qgxTextureBuilderSetLevels", &b, {4});
  Tex t;
  init(t, b);
  ASSERT_GT(t.rec.L.layer_size, 0u);
  alignas(8) view_t v{};
  EXPECT_EQ(call("qgxTextureGetViewOffset", &t, {0}).x[0], 0u);
  EXPECT_EQ(call("qgxTextureGetViewOffset", &t, {addr(&v)}).x[0], 0u);
  call("qgxTextureViewSetLayers", &v, {3, 1});
  EXPECT_EQ(call("qgxTextureGetViewOffset", &t, {addr(&v)}).x[0], 3 * t.rec.L.layer_size);
  call("qgxTextureViewSetLevels", &v, {2, 1});
  const u64 want = qgx_tex_level_offset(&t.rec.d, 2) + 3 * t.rec.L.layer_size;
  EXPECT_GT(want, 3 * t.rec.L.layer_size);
  EXPECT_EQ(call("qgxTextureGetViewOffset", &t, {addr(&v)}).x[0], want);
  EXPECT_EQ(call("qgxTextureBuilderGetViewOffset", &b, {addr(&v)}).x[0], want);
  EXPECT_EQ(call("qgxTextureBuilderGetViewOffset", &b, {0}).x[0], 0u);
  call("qgxTextureFinalize", &t);
}

void stencil_mode() {
  TexBuilder b;
  call("qgxTextureBuilderSetDepthStencilMode", &b, {1});
}
void bad_swizzle() {
  TexBuilder b;
  call("qgxTextureBuilderSetSwizzle", &b, {2, 3, 9, 5});
}
void pkg_in_gpu_window() {
  TexBuilder b;
  rgba8(b, 16, 16);
  FakePool pool(nullptr, 1 << 20);
  pool.rec.mem = QGX_GPU_WINDOW_LO;
  u8 pkg[4096];
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0});
  call("qgxTextureBuilderSetPackagedTextureData", &b, {addr(pkg)});
  Tex t;
  init(t, b);
}
void pkg_without_pool() {
  TexBuilder b;
  rgba8(b, 16, 16);
  u8 pkg[4096];
  call("qgxTextureBuilderSetPackagedTextureData", &b, {addr(pkg)});
  Tex t;
  init(t, b);
}
// Packaged data whose last bytes run into a page without access, copied into a pool that has
// room for it.
void pkg_into_no_access() {
  TexBuilder b;
  rgba8(b, 16, 16);  // 1 KiB
  static u8 mem[1 << 16];
  FakePool pool(mem, sizeof mem);
  u8 *m = (u8 *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m + 4096, 4096, PROT_NONE) != 0) abort();
  call("qgxTextureBuilderSetStorage", &b, {addr(&pool), 0});
  call("qgxTextureBuilderSetPackagedTextureData", &b, {addr(m + 4096 - 512)});
  Tex t;
  init(t, b);
}
const FatalCase kFatal[] = {
    {"StencilMode", stencil_mode, "qgx: stencil-plane texture sampling is not implemented"},
    {"PackagedDataIntoNoAccess", pkg_into_no_access,
     "(1024 bytes) is in no memory pool nor in committed guest memory"},
    {"BuilderSwizzle", bad_swizzle, "qgx: invalid texture swizzle 9"},
    {"PackagedInGpuWindow", pkg_in_gpu_window, "qgx: packaged texture data without CPU-visible storage"},
    {"PackagedWithoutPool", pkg_without_pool, "qgx: packaged texture data without CPU-visible storage"},
};
class TexFatal : public FatalCases {};
TEST_P(TexFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Tex, TexFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
