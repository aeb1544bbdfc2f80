// Registrations in texture and sampler pools that need no object of their own: an image shares
// the texture slots, and a sampler builder fills a sampler slot with its parameters directly.
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// x0 texture pool, w1 slot, x2 texture, x3 view or 0.
void register_image(Cpu *c) {
  gfx_backend()->texture_register((int)(u32)arg_x(c, 1), arg_p<tex_t>(c, 2), arg_p<const view_t>(c, 3));
}

// x0 sampler pool, w1 slot, x2 sampler builder.
void register_sampler_builder(Cpu *c) {
  gfx_backend()->sampler_register((int)(u32)arg_x(c, 1), &arg_p<const samp_builder_t>(c, 2)->p);
}

}  // namespace

QGX_ENTRY(qgxTexturePoolRegisterImage, register_image);
QGX_ENTRY(qgxSamplerPoolRegisterSamplerBuilder, register_sampler_builder);
