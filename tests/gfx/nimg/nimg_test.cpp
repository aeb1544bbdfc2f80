// Native images: the builder, the native image's lifetime, textures made from one, and the
// override rows under the SDK's names.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_nimg.h"
#include "tests/gfx/texobj/rec_backend.h"
#include "tests/gfx/texobj/tex_util.h"
#include "tests/support/fatal_case.h"

namespace {

// A 16-byte record inside a larger game object, with guard bytes behind it.
struct Obj {
  alignas(16) union {
    nimage_t rec;
    u8 bytes[128];
  };
  // The fill is not zero by default, so fields that read 0 after nimg_defaults were really
  // cleared.
  explicit Obj(u8 fill = 0xA5) { memset(bytes, fill, sizeof bytes); }
};

// Calls a host function directly, without a lookup by name: arguments go in x0 and x1 and the
// result is taken from x0. For functions that return nothing the value has no meaning, and the
// tests ignore it.
u64 run(void (*fn)(Cpu *), u64 x0, u64 x1 = 0) {
  Cpu c{};
  c.x[0] = x0;
  c.x[1] = x1;
  fn(&c);
  return c.x[0];
}

TEST(NativeImage, BuilderKeepsFormatPermissionAndHandle) {
  Obj b;
  u8 dev[16];
  // A known pattern, checked at the end of the test to show that none of the setters wrote to the
  // device.
  memset(dev, 0x11, sizeof dev);
  run(nimg_defaults, addr(&b));
  EXPECT_EQ(b.rec.magic, 0u);
  EXPECT_EQ(b.rec.format, 0u);
  EXPECT_EQ(b.rec.perm, 0u);
  EXPECT_EQ(b.rec.handle, 0u);
  // The defaults may clear only the 16-byte record; the game's memory from byte 16 on must keep
  // its fill.
  for (size_t i = 16; i < sizeof b.bytes; ++i) ASSERT_EQ(b.bytes[i], 0xA5) << i;
  run(nimg_device, addr(&b), addr(dev));
  // The fields must read back as exactly 37, 1 and 0x018000D8, so the setters have to drop the
  // bits that kJunk adds. The AArch64 calling convention leaves the upper half of a register
  // unspecified for a 32-bit argument.
  run(nimg_format, addr(&b), kJunk | 37);
  run(nimg_perm, addr(&b), kJunk | 1);
  run(nimg_handle, addr(&b), kJunk | 0x018000D8u);
  // The setters leave the magic at 0; it is nimg_init that marks an image as initialized.
  EXPECT_EQ(b.rec.magic, 0u);
  EXPECT_EQ(b.rec.format, 37u);
  EXPECT_EQ(b.rec.perm, 1u);
  EXPECT_EQ(b.rec.handle, 0x018000D8u);
  for (u8 v : dev) ASSERT_EQ(v, 0x11);
}

// Whatever the builder holds, the image gets its bytes, the magic, and the call returns true.
TEST(NativeImage, InitializeCopiesTheBuilderAndAlwaysSucceeds) {
  for (u8 fill : {0x00, 0xFF, 0x5C}) {
    Obj b(fill), img(0xC3);
    EXPECT_EQ(run(nimg_init, addr(&img), addr(&b)), 1u) << (int)fill;
    EXPECT_EQ(img.rec.magic, QGX_NIMG_MAGIC);
    // The 12 bytes are format, permission and handle, three 4-byte fields behind the magic. The
    // magic is left out because the image's differs from the builder's.
    EXPECT_EQ(0, memcmp(&img.rec.format, &b.rec.format, 12)) << (int)fill;
    EXPECT_EQ(img.bytes[16], 0xC3);
    run(nimg_fini, addr(&img));
    // Finalizing clears the magic and leaves the other three fields as they were.
    EXPECT_EQ(img.rec.magic, 0u);
    EXPECT_EQ(0, memcmp(&img.rec.format, &b.rec.format, 12)) << (int)fill;
  }
}

class NativeImageTexture : public RecTest {};

struct HandleCase {
  u32 handle;
  u32 w, h;
};

TEST_F(NativeImageTexture, SizeComesFromTheHandle) {
  // The upper 16 bits of the handle are the width and the lower 16 the height, and a half that is
  // 0 counts as 1. So 5 gives 1x5, 1 << 16 gives 1x1, and all ones give 65535 both ways.
  const HandleCase cases[] = {
      {0, 1, 1}, {1280u << 16 | 1080u, 1280, 1080}, {1u << 16, 1, 1}, {5, 1, 5}, {0xFFFFFFFFu, 0xFFFF, 0xFFFF}};
  for (const HandleCase &k : cases) {
    Obj b, img;
    run(nimg_defaults, addr(&b));
    run(nimg_format, addr(&b), QGX_FORMAT_RGBA8);
    run(nimg_handle, addr(&b), k.handle);
    run(nimg_init, addr(&img), addr(&b));
    Tex t;
    // Built by hand because run returns x0 alone, and x1 is checked here as well.
    Cpu c{};
    c.x[0] = addr(&t);
    c.x[1] = addr(&img);
    nimg_texture(&c);
    EXPECT_EQ(c.x[0], 1u) << k.handle;
    EXPECT_EQ(c.x[1], addr(&img)) << "the caller's x1 comes back";
    EXPECT_EQ(t.rec.magic, QGX_TEX_MAGIC);
    EXPECT_EQ(t.rec.d.width, k.w) << k.handle;
    EXPECT_EQ(t.rec.d.height, k.h) << k.handle;
    EXPECT_EQ(t.rec.d.depth, 1u);
    EXPECT_EQ(t.rec.d.levels, 1u);
    EXPECT_EQ(t.rec.d.target, QGX_TEXTURE_TARGET_2D);
    EXPECT_EQ(t.rec.d.format, QGX_FORMAT_RGBA8);
    EXPECT_EQ(t.rec.d.samples, 0);
    EXPECT_EQ(t.rec.mem, 0u);
    // Packs the four swizzles into decimal digits: 2345 means r 2, g 3, b 4, a 5.
    EXPECT_EQ(t.rec.d.swizzle_r * 1000 + t.rec.d.swizzle_g * 100 + t.rec.d.swizzle_b * 10 + t.rec.d.swizzle_a, 2345u);
    EXPECT_NE(t.rec.serial, 0u);
    for (u8 g : t.guard) ASSERT_EQ(g, 0xEE);
    call("qgxTextureFinalize", &t);
  }
}

TEST_F(NativeImageTexture, FinalizingTheImageLeavesTheTexture) {
  Obj b, img;
  run(nimg_defaults, addr(&b));
  run(nimg_format, addr(&b), QGX_FORMAT_BGRA8);
  run(nimg_handle, addr(&b), 384u << 16 | 216u);
  run(nimg_init, addr(&img), addr(&b));
  Tex t;
  ASSERT_EQ(run(nimg_texture, addr(&t), addr(&img)), 1u);
  // A byte copy of the whole record, so a change to any field by nimg_fini would show. The getters
  // afterwards must still answer with the 384x216 taken from the handle.
  tex_t before = t.rec;
  run(nimg_fini, addr(&img));
  EXPECT_EQ(0, memcmp(&before, &t.rec, sizeof before));
  EXPECT_EQ(call("qgxTextureGetWidth", &t).x[0], 384u);
  EXPECT_EQ(call("qgxTextureGetHeight", &t).x[0], 216u);
  EXPECT_EQ(call("qgxTextureGetFormat", &t).x[0], (u64)QGX_FORMAT_BGRA8);
  call("qgxTextureFinalize", &t);
}

// The image object holds leftover bytes until Initialize writes it.
void texture_from(bool initialize, bool finalize) {
  Obj b, img;
  run(nimg_defaults, addr(&b));
  if (initialize) run(nimg_init, addr(&img), addr(&b));
  if (finalize) run(nimg_fini, addr(&img));
  Tex t;
  run(nimg_texture, addr(&t), addr(&img));
}

// Two ways to lack the magic: cleared by nimg_fini, or never written, where the image still holds
// its 0xA5 fill. Both must end with the same message.
const FatalCase kFatal[] = {
    {"Finalized", [] { texture_from(true, true); },
     "FATAL: qgx2: TextureInitializeFromNativeImage with an uninitialized native image"},
    {"NeverInitialized", [] { texture_from(false, false); },
     "FATAL: qgx2: TextureInitializeFromNativeImage with an uninitialized native image"},
};

class NativeImageFatal : public FatalCases {};
TEST_P(NativeImageFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(NativeImage, NativeImageFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

struct Row {
  const char *signature;  // as the SDK declares the function
  GuestFn fn;
};

// The game binds these by their mangled names: each row must be there, demangle to the SDK's
// declaration and lead to its function.
TEST(NativeImage, OverrideRowsUnderTheSdkNames) {
  // Compared as whole strings, so the spelling must be the demangler's own, with const behind the
  // type and no return type.
  const Row rows[] = {
      {"qgxNativeImageBuilderSetDefaults(QGXnativeImageBuilder*)", nimg_defaults},
      {"qgxNativeImageBuilderSetDevice(QGXnativeImageBuilder*, QGXdevice*)", nimg_device},
      {"qgxNativeImageBuilderSetFormat(QGXnativeImageBuilder*, QGXformat)", nimg_format},
      {"qgxNativeImageBuilderSetMemoryPermission(QGXnativeImageBuilder*, QGXnativeImageMemoryPermission)",
       nimg_perm},
      {"qgxNativeImageBuilderSetNativeImageHandle(QGXnativeImageBuilder*, vz::gs::NativeImageHandle)",
       nimg_handle},
      {"qgxNativeImageInitialize(QGXnativeImage*, QGXnativeImageBuilder const*)", nimg_init},
      {"qgxNativeImageFinalize(QGXnativeImage*)", nimg_fini},
      {"qgxTextureInitializeFromNativeImage(QGXtexture*, QGXnativeImage*)", nimg_texture},
  };
  int found = 0;
  for (int i = 0; i < hostfn_table_size(0); ++i) {
    const char *name = hostfn_table_name(0, i);
    // The graphics API's native-image functions (the movie decoder's pool handle is another service).
    if (!name || !strstr(name, "NativeImage") || !strstr(name, "qgx")) continue;
    int status = -1;
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Has to stop the test here: on failure the demangler returns null, which must not reach the
    // string below.
    ASSERT_EQ(status, 0) << name;
    std::string sig = plain;
    // The demangler allocates its result with malloc, so it is freed here, after the copy into
    // sig.
    free(plain);
    const Row *row = nullptr;
    for (const Row &r : rows)
      if (sig == r.signature) row = &r;
    // A native-image name in the table that matches none of the rows fails here.
    ASSERT_NE(row, nullptr) << sig;
    ASSERT_NE(hostfn_override(name), nullptr) << name;
    // Looks the name up again through hostfn_override, so the lookup is tested along with the
    // table walk.
    EXPECT_EQ(hostfn_override(name)->fn, row->fn) << sig;
    ++found;
  }
  // The loop sees only names that exist; the count catches a row missing from the table.
  EXPECT_EQ(found, 8);
}

}  // namespace
