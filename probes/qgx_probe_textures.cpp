// --probe-qgx texture group: storage sizes of known layouts, the TEX record and the live-texture
// table, packaged texel data, view offsets and comparisons, the texture pool and finalising.
#include <cstring>

#include "gfx/qgx/api/qgx_api_obj_tex.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "probes/qgx_probe_int.h"

namespace qprobe {

namespace {

struct LayoutGolden {
  int format;
  int width, height, levels;
  u64 size;
};
const LayoutGolden layout_goldens[] = {
    {QGX_FORMAT_RGBA8, 40, 9, 6, 6144},
    {QGX_FORMAT_RGBA8, 40, 128, 8, 0x9400},
    {QGX_FORMAT_RGBA_DXT5_SRGB, 160, 160, 8, 0xE000},
    {QGX_FORMAT_RGBA_DXT5_SRGB, 160, 516, 10, 222208},
};

// The builder set up for a 2D texture in the CPU-visible pool at off.
void builder_2d(int format, int width, int height, int levels, u64 off) {
  const u64 b = O.texb.a();
  call("qgxTextureBuilderSetDevice", {b, O.dev.a()});
  call("qgxTextureBuilderSetDefaults", {b});
  call("qgxTextureBuilderSetTarget", {b, QGX_TEXTURE_TARGET_2D});
  call("qgxTextureBuilderSetSize2D", {b, (u64)width, (u64)height});
  call("qgxTextureBuilderSetLevels", {b, (u64)levels});
  call("qgxTextureBuilderSetFormat", {b, (u64)format});
  call("qgxTextureBuilderSetStorage", {b, O.pool.a(), off});
}

void storage_sizes(void) {
  for (const LayoutGolden &g : layout_goldens) {
    builder_2d(g.format, g.width, g.height, g.levels, 0);
    u64 got = call("qgxTextureBuilderGetStorageSize", {O.texb.a()});
    check(got == g.size, "storage size of %#x %dx%d: %llu, expected %llu", g.format, g.width, g.height,
          (unsigned long long)got, (unsigned long long)g.size);
    check(call("qgxTextureBuilderGetStorageAlignment", {O.texb.a()}) == 512, "storage alignment");
  }
}

void textures(void) {
  const u64 b = O.texb.a(), t1 = O.tex1.a(), t2 = O.tex2.a(), t3 = O.tex3.a();
  const u64 pmem = A(O.pmem);
  builder_2d(QGX_FORMAT_RGBA8, 40, 128, 8, 4096);
  check(call_b("qgxTextureInitialize", {t1, b}), "TextureInitialize");
  const tex_t *r1 = O.tex1.rec<tex_t>();
  check(memcmp(O.tex1.b, "TEX", 4) == 0 && r1->L.size == 0x9400 && r1->mem == pmem + 4096 && r1->serial != 0,
        "texture fields");
  check(call("qgxTextureGetWidth", {t1}) == 40 && call("qgxTextureGetHeight", {t1}) == 128 &&
            call("qgxTextureGetDepth", {t1}) == 1 && call("qgxTextureGetStorageSize", {t1}) == 0x9400,
        "texture queries");
  check(call("qgxTextureGetStorageClass", {t1}) == call("qgxTextureBuilderGetStorageClass", {b}), "storage class");
  tex_t copy;
  check(qgx_tex_live_at(pmem + 4096, &copy) && copy.serial == r1->serial,
        "the live texture table resolves the storage");

  builder_2d(QGX_FORMAT_RGBA_DXT5_SRGB, 160, 160, 8, 0x10000);
  check(call_b("qgxTextureInitialize", {t2, b}), "BC3 texture");
  check(call("qgxTextureGetStorageSize", {t2}) == 0xE000, "BC3 160x160 storage size");
  check(call_b("qgxTextureCompare", {t1, t1}) && !call_b("qgxTextureCompare", {t1, t2}), "TextureCompare");

  builder_2d(QGX_FORMAT_RGBA8, 4, 4, 1, 0x20000);
  const u64 size3 = call("qgxTextureBuilderGetStorageSize", {b});
  check(size3 >= 1 && size3 <= PKG_BYTES, "packaged texture size %llu", (unsigned long long)size3);
  for (int i = 0; i < PKG_BYTES; i++) O.pkg[i] = (u8)(7 * i + 3);
  call("qgxTextureBuilderSetPackagedTextureData", {b, A(O.pkg)});
  check(call("qgxTextureBuilderGetPackagedTextureData", {b}) == A(O.pkg), "packaged data pointer");
  check(call_b("qgxTextureInitialize", {t3, b}), "packaged texture");
  check(size3 <= PKG_BYTES && memcmp(O.pmem + 0x20000, O.pkg, size3) == 0,
        "packaged data copied into the pool storage");
  call("qgxTextureBuilderSetPackagedTextureData", {b, 0});
}

void views(void) {
  const u64 v = O.view.a(), sv = O.sview.a(), sv2 = O.sview2.a(), t1 = O.tex1.a();
  call("qgxTextureViewSetDefaults", {v});
  call("qgxTextureViewSetLevels", {v, 1, 3});
  call("qgxTextureViewSetLayers", {v, 2, 4});
  u32 first = 99, n = 99;
  check(call_b("qgxTextureViewGetLayers", {v, A(&first), A(&n)}) && first == 2 && n == 4, "view layers");
  call("qgxTextureViewSetLayers", {v, 0, 1});
  check(call("qgxTextureGetViewOffset", {t1, v}) == 0x6000, "offset of level 1 of the RGBA8 40x128 texture");
  check(call("qgxTextureGetViewOffset", {t1, 0}) == 0, "no view, no offset");

  call("qgxTextureViewSetDefaults", {sv});
  u32 mode = (u32)-1;
  check(!call_b("qgxTextureViewGetDepthStencilMode", {sv, A(&mode)}) && mode == 0,
        "default view depth-stencil mode");
  check(!call_b("qgxTextureViewCompare", {sv, v}), "views with other levels compare unequal");
  call("qgxTextureViewSetDefaults", {sv2});
  call("qgxTextureViewSetDepthStencilMode", {sv, 1});
  mode = (u32)-1;
  check(call_b("qgxTextureViewGetDepthStencilMode", {sv, A(&mode)}) && mode == 1, "view depth-stencil mode STENCIL");
  check(!call_b("qgxTextureViewCompare", {sv, sv2}), "a STENCIL view differs from a default one");
  call("qgxTextureViewSetDepthStencilMode", {sv2, 1});
  check(call_b("qgxTextureViewCompare", {sv, sv2}), "two STENCIL views compare equal");
  check((O.sview.b[0] & 0xE1) == 0x60, "STENCIL view bits");
}

void pool_and_finalize(void) {
  check(call_b("qgxTexturePoolInitialize", {O.tp.a(), O.pool.a(), 0x30000, 16}), "texture pool");
  call("qgxTexturePoolRegisterTexture", {O.tp.a(), 3, O.tex1.a(), 0});
  call("qgxTextureFinalize", {O.tex3.a()});
  tex_t copy;
  u32 first;
  memcpy(&first, O.tex3.b, 4);
  check(first == 0 && !qgx_tex_live_at(A(O.pmem) + 0x20000, &copy), "TextureFinalize");
}

}  // namespace

void probe_textures(void) {
  storage_sizes();
  textures();
  views();
  pool_and_finalize();
  n_objects += 24;  // the storage sizes are not object cases
}

const char *const needs_textures[] = {
    "qgxTextureBuilderSetDefaults", "qgxTextureBuilderGetStorageSize", "qgxTextureInitialize",
    "qgxTextureFinalize",           "qgxTextureViewSetDefaults",       "qgxTextureViewCompare",
    "qgxTexturePoolInitialize",     "qgxTexturePoolRegisterTexture",   nullptr};

}  // namespace qprobe
