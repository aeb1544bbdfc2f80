// The native-image builder and the native image itself: a 16-byte record, copied whole.
#include "gfx/qgx/api/qgx_nimg.h"

#include <cstring>

#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_obj.h"

namespace {

nimage_t *rec(Cpu *c, int i) { return arg_p<nimage_t>(c, i); }

}  // namespace

void nimg_defaults(Cpu *c) { memset(rec(c, 0), 0, sizeof(nimage_t)); }
void nimg_device(Cpu *) {}
void nimg_format(Cpu *c) { rec(c, 0)->format = (u32)arg_x(c, 1); }
void nimg_perm(Cpu *c) { rec(c, 0)->perm = (u32)arg_x(c, 1); }
void nimg_handle(Cpu *c) { rec(c, 0)->handle = (u32)arg_x(c, 1); }

void nimg_init(Cpu *c) {
  nimage_t *img = rec(c, 0);
  memmove(img, rec(c, 1), sizeof *img);
  img->magic = QGX_NIMG_MAGIC;
  ret_x(c, 1);
}

void nimg_fini(Cpu *c) { rec(c, 0)->magic = 0; }
