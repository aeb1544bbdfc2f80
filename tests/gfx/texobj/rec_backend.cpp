#include "tests/gfx/texobj/rec_backend.h"

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/fake/backend_swap.h"

namespace {

std::vector<RecCall> calls;
GfxBackend table;

void add(RecCall c) { calls.push_back(c); }
void tex_reg(int id, tex_t *t, const view_t *v) { add({'t', id, t, v, nullptr, 0, 0}); }
void samp_reg(int id, const samp_par *p) { add({'s', id, p, nullptr, nullptr, 0, 0}); }
void tex_rel(tex_t *t) { add({'r', 0, t, nullptr, nullptr, 0, 0}); }
void rd(tex_t *t, const view_t *v, const QGXcopyRegion *r, void *, i64 row, i64 image) {
  add({'R', 0, t, v, r, row, image});
}
void wr(tex_t *t, const view_t *v, const QGXcopyRegion *r, const void *, i64 row, i64 image) {
  add({'W', 0, t, v, r, row, image});
}
void written(u64 a, u64 n) { add({'g', 0, nullptr, nullptr, nullptr, (i64)a, (i64)n}); }

}  // namespace

void rec_use(void) {
  calls.clear();
  table = gfx_null_backend;
  table.name = "rec";
  table.texture_register = tex_reg;
  table.sampler_register = samp_reg;
  table.texture_release = tex_rel;
  table.read_texels = rd;
  table.write_texels = wr;
  table.guest_written = written;
  backend_use(&table);
}

void rec_stop(void) { backend_restore(); }

const std::vector<RecCall> &rec_calls(void) { return calls; }

int rec_count(char what) {
  int n = 0;
  for (const RecCall &c : calls) n += c.what == what;
  return n;
}
