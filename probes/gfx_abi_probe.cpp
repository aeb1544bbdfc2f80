// --probe-gfx-abi: the front end keeps its records inside the objects the game allocates, with
// the sizes the API declares; every record must fit its object. The same probe checks the guest
// memory's write watch and its freezing of 2 MiB regions, on which GPU-visible memory relies.
// It needs neither the game nor a GPU.
#include <bit>
#include <cstdarg>
#include <cstdio>

#include "gfx/qgx/api/qgx_obj.h"
#include "probes/gfx_abi_probe_int.h"
#include "probes/probe_fail.h"
#include "probes/probes.h"

namespace {

// Bytes of the game's texture view: the view record is the game's object itself.
constexpr size_t kTextureViewBytes = 16;

#define FIT(type, qgx, reserved) {#type, qgx, sizeof(type), reserved}
const Fit fits[] = {
    FIT(dev_builder_t, "QGXdeviceBuilder", 64),
    FIT(dev_t_, "QGXdevice", 12288),
    FIT(queue_builder_t, "QGXqueueBuilder", 64),
    FIT(queue_t, "QGXqueue", 8192),
    FIT(pool_builder_t, "QGXmemoryPoolBuilder", 64),
    FIT(pool_t, "QGXmemoryPool", 256),
    // Texture and sampler pools only say where the game placed its descriptors: one record.
    FIT(dpool_t, "QGXtexturePool", 32),
    FIT(dpool_t, "QGXsamplerPool", 32),
    FIT(tex_builder_t, "QGXtextureBuilder", 128),
    FIT(tex_t, "QGXtexture", 128),
    FIT(view_t, "QGXtextureView", kTextureViewBytes),
    FIT(samp_builder_t, "QGXsamplerBuilder", 96),
    FIT(samp_t, "QGXsampler", 48),
    FIT(prog_t, "QGXprogram", 192),
    FIT(sync_t, "QGXsync", 64),
    FIT(ev_builder_t, "QGXeventBuilder", 32),
    FIT(ev_t, "QGXevent", 64),
    FIT(win_builder_t, "QGXwindowBuilder", 64),
    FIT(win_t, "QGXwindow", 384),
    FIT(cmd_t, "QGXcommandBuffer", 160),
    FIT(color_st, "QGXcolorState", 4),
    FIT(chmask_st, "QGXchannelMaskState", 4),
    FIT(blend_st, "QGXblendState", 8),
    FIT(ms_st, "QGXmultisampleState", 24),
    FIT(poly_st, "QGXpolygonState", 4),
    FIT(ds_st, "QGXdepthStencilState", 8),
    FIT(va_st, "QGXvertexAttribState", 4),
    FIT(vs_st, "QGXvertexStreamState", 8),
};
#undef FIT
constexpr int kFits = sizeof fits / sizeof fits[0];
static_assert(kFits == 28);

// Layout facts the build settles. The game's own code reads the free command range of a command
// buffer straight from the object, and copies texture views and texture objects by their size;
// records hold host pointers where the game keeps guest addresses, and both sides read them in
// one byte order.
static_assert(offsetof(cmd_t, inline_cur) == 0x20, "the game reads the command range's start at +0x20");
static_assert(offsetof(cmd_t, inline_end) == 0x28, "the game reads the command range's end at +0x28");
static_assert(sizeof(view_t) == kTextureViewBytes, "a texture view is the game's 16-byte object itself");
static_assert(sizeof(tex_t) == 128, "a texture record fills the game's texture object, which pins copy whole");
static_assert(sizeof(void *) == sizeof(u64), "records keep host pointers in the game's 64-bit address words");
static_assert(std::endian::native == std::endian::little, "records are shared with the game in its byte order");
constexpr int kBuildFacts = 6;

}  // namespace

bool gfx_abi_check(GfxAbiCounters *n, bool ok, const char *fmt, ...) {
  ++n->checks;
  if (ok) return true;
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&n->failures, fmt, ap);
  va_end(ap);
  return false;
}

FitSummary gfx_abi_check_fits(const Fit *rows, int nrows, GfxAbiCounters *n) {
  FitSummary s{0, nullptr, 0};
  for (int i = 0; i < nrows; ++i) {
    const Fit &f = rows[i];
    if (!gfx_abi_check(n, f.reserved >= f.size, "%s is %zu bytes, %s reserves %zu", f.host, f.size, f.qgx,
                       f.reserved)) {
      continue;
    }
    ++s.fit;
    if (!s.tightest || f.reserved - f.size < s.spare) {
      s.tightest = f.host;
      s.spare = f.reserved - f.size;
    }
  }
  if (!s.tightest) s.tightest = "none";
  return s;
}

int probe_gfx_abi(void) {
  GfxAbiCounters n{0, 0};
  const FitSummary s = gfx_abi_check_fits(fits, kFits, &n);
  n.checks += kBuildFacts;
  gfx_abi_check_write_watch(&n);
  printf("gfx-abi: %d layouts fit (tightest %s, %zu bytes spare), cmd_t inline fields at +0x20/+0x28, "
         "QGXtextureView %zu bytes\n",
         s.fit, s.tightest, s.spare, kTextureViewBytes);
  if (n.failures) {
    printf("probe-gfx-abi: FAILED (%d of %d checks)\n", n.failures, n.checks);
    return 1;
  }
  printf("probe-gfx-abi: passed\n");
  return 0;
}
