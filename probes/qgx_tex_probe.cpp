// --probe-qgx-tex: the texture storage layout against fixed numbers. The game sizes and places
// its textures in its own pools by what the front end answers, so these values must come out
// exactly; the layout is pure arithmetic, so the probe needs neither the game nor a GPU. It stops
// at the first wrong value and prints nothing else.
#include <cstdio>

#include "gfx/qgx/tex/qgx_tex.h"
#include "probes/probes.h"
#include "probes/qgx_tex_probe_int.h"

// Heights on both sides of every step of the automatic block height and of the size: for H rows
// of blocks and G = H + H/2, the block height is 0 up to G 15, 1 up to 31, 2 up to 63, 3 up to
// 127 and 4 above.
const LayoutCase qgx_tex_layout_cases[] = {
    {37, 40, 1, 6, 0, 4608},      {37, 40, 8, 6, 0, 4608},      {37, 40, 9, 6, 0, 6144},
    {37, 40, 10, 6, 0, 6144},     {37, 40, 11, 6, 1, 6144},     {37, 40, 16, 6, 1, 6144},
    {37, 40, 17, 6, 1, 9216},     {37, 40, 21, 6, 1, 10240},    {37, 40, 22, 6, 2, 10240},
    {37, 40, 32, 6, 2, 10240},    {37, 40, 33, 6, 2, 16384},    {37, 40, 40, 6, 2, 18944},
    {37, 40, 42, 6, 2, 18944},    {37, 40, 43, 6, 3, 18944},    {37, 40, 64, 7, 3, 19456},
    {37, 40, 65, 7, 3, 31744},    {37, 40, 85, 7, 3, 37376},    {37, 40, 86, 7, 4, 37376},
    {37, 40, 128, 8, 4, 37888},   {37, 40, 129, 8, 4, 62464},   {72, 160, 4, 8, 0, 12288},
    {72, 160, 32, 8, 0, 12288},   {72, 160, 36, 8, 0, 17408},   {72, 160, 40, 8, 0, 17408},
    {72, 160, 44, 8, 1, 17408},   {72, 160, 64, 8, 1, 17408},   {72, 160, 68, 8, 1, 30208},
    {72, 160, 84, 8, 1, 30208},   {72, 160, 88, 8, 2, 30208},   {72, 160, 128, 8, 2, 30208},
    {72, 160, 132, 8, 2, 57344},  {72, 160, 160, 8, 2, 57344},  {72, 160, 168, 8, 2, 57344},
    {72, 160, 172, 8, 3, 57344},  {72, 160, 256, 9, 3, 57856},  {72, 160, 260, 9, 3, 112128},
    {72, 160, 340, 9, 3, 113152}, {72, 160, 344, 9, 4, 113152}, {72, 160, 512, 10, 4, 113664},
    {72, 160, 516, 10, 4, 222208},
};
const int qgx_tex_layout_ncases = sizeof qgx_tex_layout_cases / sizeof qgx_tex_layout_cases[0];
static_assert(sizeof qgx_tex_layout_cases / sizeof qgx_tex_layout_cases[0] == 40);

namespace {


// Offsets of the levels of a 40x128 RGBA8 texture with 8 levels; the ninth is the chain's end.
constexpr u64 mip_offsets_rgba8_40x128[] = {0x0, 0x6000, 0x8000, 0x8800, 0x8C00, 0x8E00, 0x9000, 0x9200, 0x9400};

qgx_texdesc desc(u32 format, u32 width, u32 height, u32 levels, i32 flags = 0) {
  qgx_texdesc d{};
  d.target = QGX_TEXTURE_TARGET_2D;
  d.format = (i32)format;
  d.flags = flags;
  d.samples = 1;
  d.width = width;
  d.height = height;
  d.depth = 1;
  d.levels = levels;
  return d;
}

u32 checks;

// Counts the check; on a wrong value prints the failure line and returns false.
bool same(const char *what, u32 case_no, const qgx_texdesc &d, u64 got, u64 expected, bool ok) {
  ++checks;
  if (ok) return true;
  printf("probe-qgx-tex: FAIL %s case %u format=%#x %ux%u: got %llu expected %llu\n", what, case_no,
         (unsigned)d.format, d.width, d.height, (unsigned long long)got, (unsigned long long)expected);
  return false;
}
bool same(const char *what, u32 case_no, const qgx_texdesc &d, u64 got, u64 expected) {
  return same(what, case_no, d, got, expected, got == expected);
}

bool table(const LayoutCase *rows, int n) {
  for (int i = 0; i < n; ++i) {
    const LayoutCase &c = rows[i];
    const qgx_texdesc d = desc(c.format, c.width, c.height, c.levels);
    qgx_texlayout o;
    qgx_tex_layout(&d, &o);
    if (!same("block height", (u32)i, d, o.tileH, c.h) || !same("size", (u32)i, d, o.size, c.size) ||
        !same("alignment", (u32)i, d, o.align, QGX_TEX_ALIGN)) {
      return false;
    }
  }
  return true;
}

bool block_heights() {
  qgx_texdesc d = desc(QGX_FORMAT_RGBA_DXT5_SRGB, 160, 160, 8);
  u32 th = 99, td = 99;
  qgx_tex_level_tiles(&d, 0, &th, &td);
  if (!same("160x160 BC3 base mip block height", 0, d, th, 2, th == 2 && td == 0)) return false;
  // The packaged value is the block height plus one; it wins over the automatic choice.
  d.pkg_block_h = 4;
  qgx_tex_level_tiles(&d, 0, &th, &td);
  return same("explicit packaged H3 over automatic H2", 0, d, th, 3);
}

bool mip_offsets() {
  const qgx_texdesc d = desc(QGX_FORMAT_RGBA8, 40, 128, 8);
  for (u32 level = 0; level <= 8; ++level) {
    if (!same("mip offset", level, d, qgx_tex_level_offset(&d, level), mip_offsets_rgba8_40x128[level])) return false;
  }
  return true;
}

bool linear() {
  qgx_texdesc d = desc(QGX_FORMAT_RGBA8, 40, 4, 1, QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET);
  qgx_texlayout o;
  qgx_tex_layout(&d, &o);
  if (!same("linear render target", 0, d, o.size, 1024, o.size == 1024 && o.align == 128)) return false;
  d.flags = QGX_TEXTURE_FLAGS_LINEAR;
  qgx_tex_layout(&d, &o);
  return same("linear", 0, d, o.size, 640, o.size == 640 && o.align == 32);
}

}  // namespace

int qgx_tex_probe_run(const LayoutCase *rows, int n) {
  checks = 0;
  if (!table(rows, n) || !block_heights() || !mip_offsets() || !linear()) return 1;
  printf("probe-qgx-tex: passed (%u cases)\n", checks);
  return 0;
}

int probe_qgx_tex(void) { return qgx_tex_probe_run(qgx_tex_layout_cases, qgx_tex_layout_ncases); }
