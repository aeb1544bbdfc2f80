// --probe-qgx second-generation group: sparse tile layouts of a builder and of the texture the
// texture group made, debug domain identifiers, and an image registered in the texture pool.
#include <cstring>

#include "gfx/qgx/api/qgx_gen2.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "probes/qgx_probe_int.h"

namespace qprobe {

namespace {

bool layout_is(const sparse_layout &l, i32 levels, i32 w, i32 h, i32 d) {
  return l.levels == levels && l.width == w && l.height == h && l.depth == d;
}

}  // namespace

void probe_gen2(void) {
  // An RGBA8 builder of 512 x 256 with 3 levels: tiles of 128 x 128, two levels hold whole tiles.
  const u64 b = O.texb.a();
  call("qgxTextureBuilderSetDefaults", {b});
  call("qgxTextureBuilderSetSize2D", {b, 512, 256});
  call("qgxTextureBuilderSetLevels", {b, 3});
  call("qgxTextureBuilderSetFormat", {b, QGX_FORMAT_RGBA8});
  sparse_layout l;
  memset(&l, 0xFF, sizeof l);
  call("qgxTextureBuilderGetSparseTileLayout", {b, A(&l)});
  check(layout_is(l, 2, 128, 128, 1), "builder sparse layout %d levels, tile %dx%dx%d", l.levels, l.width, l.height,
        l.depth);
  // The texture group's first texture, 40 texels wide: narrower than one tile.
  memset(&l, 0xFF, sizeof l);
  call("qgxTextureGetSparseTileLayout", {O.tex1.a(), A(&l)});
  check(layout_is(l, 0, 128, 128, 1), "texture sparse layout %d levels, tile %dx%dx%d", l.levels, l.width, l.height,
        l.depth);

  u64 id1 = call("qgxDeviceGenerateDebugDomainId", {O.dev.a()});
  u64 id2 = call("qgxDeviceGenerateDebugDomainId", {O.dev.a()});
  check(id1 >= 1 && id2 == id1 + 1, "debug domain ids %llu, %llu", (unsigned long long)id1, (unsigned long long)id2);

  tex_t before;
  memcpy(&before, O.tex1.b, sizeof before);
  call("qgxTexturePoolRegisterImage", {O.tp.a(), 5, O.tex1.a(), 0});
  check(memcmp(&before, O.tex1.b, sizeof before) == 0, "RegisterImage leaves the texture as it was");
  n_objects += 4;
}

const char *const needs_gen2[] = {"qgxTextureBuilderGetSparseTileLayout", "qgxTextureGetSparseTileLayout",
                                  "qgxDeviceGenerateDebugDomainId", "qgxTexturePoolRegisterImage", nullptr};

}  // namespace qprobe
