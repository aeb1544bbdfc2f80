// Writes the seed streams of fuzz_vk_exec_ops into the folder given: recordings of the ops the
// replay walks today (state ops, targets, viewports at the edges, mesh draws), as the record
// writer makes them.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "gfx/qgx/api/qgx_api.h"
#include "tests/gfx/ops/ops_stream.h"

namespace {

template <class P>
P *rec(OpsStream &s, u32 op) {
  return (P *)s.rec(op, sizeof(P));
}

bool save(const std::string &dir, const char *name, OpsStream &s) {
  s.rec(OP_END, 0);
  if (qgx_ops_check(s.b.data(), s.b.size(), QGX_OPS_QUEUE_ORDER, nullptr) != QGX_OPS_OK) {
    fprintf(stderr, "seeds_vk_exec_ops: seed %s is refused by the recording check\n", name);
    return false;
  }
  return seed_save(dir, name, s.b);
}

OpsStream start() {
  OpsStream s;
  s.rec(OP_BEGIN, 0);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_vk_exec_ops <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;

  OpsStream state = start();
  *rec<p_scissor>(state, OP_SCISSOR) = {0, 0, 1280, 720};
  *rec<p_depth_range>(state, OP_DEPTH_RANGE) = {0.0f, 1.0f};
  *rec<p_stencil>(state, OP_STENCIL) = {3, 0xFF, 0, 0, 0};
  *rec<p_stencil>(state, OP_STENCIL) = {1, 0, 0, 0x80, 2};
  *rec<p_poly_offset>(state, OP_POLY_OFFSET) = {1.0f, 2.0f, 0.0f};
  *rec<p_blend_color>(state, OP_BLEND_COLOR) = {{0.5f, 0.5f, 0.5f, 1.0f}};
  rec<p_flag>(state, OP_DEPTH_CLAMP)->value = 1;
  rec<p_flag>(state, OP_RASTER_DISCARD)->value = 0;
  *rec<p_prim_restart>(state, OP_PRIM_RESTART) = {1, 0xFFFF};
  rec<p_alpha_ref>(state, OP_ALPHA_REF)->ref = 0.5f;
  rec<p_copy_stride>(state, OP_COPY_STRIDE)->stride = 4096;
  rec<p_set_pool>(state, OP_SET_TEX_POOL)->pool = 1;
  rec<p_set_pool>(state, OP_SET_SAMP_POOL)->pool = 2;
  ok &= save(dir, "state_ops", state);

  OpsStream vp = start();
  for (i32 first : {0, 14, -2, 15}) {
    p_viewports *v = rec<p_viewports>(vp, OP_VIEWPORTS);
    v->first = first;
    v->n = first < 0 ? 4 : 16 - first;
    for (int r = 0; r < 16; r++) {
      v->v[r][0] = (float)r;
      v->v[r][2] = 1280.0f;
      v->v[r][3] = 720.0f;
    }
  }
  ok &= save(dir, "viewports", vp);

  OpsStream rt = start();
  for (int k = 0; k < 3; k++) {
    p_set_rt *r = rec<p_set_rt>(rt, OP_SET_RT);
    r->n = k + 1;
    for (int i = 0; i <= k; i++) r->color[i] = (tex_t *)(uintptr_t)(i + 1);
    r->depth = (tex_t *)(uintptr_t)4;
    rec<p_draw_mesh>(rt, OP_DRAW_MESH)->count = 2;
    rec<p_wait_event>(rt, OP_WAIT_EVENT)->value = 1;
  }
  ok &= save(dir, "targets_mesh", rt);
  return ok ? 0 : 1;
}
