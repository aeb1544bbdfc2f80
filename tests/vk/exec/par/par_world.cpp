/*
 * Reads the plan left in P back as drawing ops per chunk, by numbering the stream's records from
 * its head and summing between neighbouring op0 values, and sets the planning knobs in P.
 */
#include "tests/vk/exec/par/par_world.h"

#include "gfx/qgx/api/qgx_api.h"

namespace par_world {

Textures *tex;

std::vector<int> chunk_draws(const ExecStream &s) {
  std::vector<int> drawing;  // per op number: 1 for a drawing op
  for (const op_hdr *h = s.head();; h = qgx_op_next(h)) {
    if (h->op == OP_END) break;
    // OP_BEGIN takes no op number, so the record after it is op 0.
    if (h->op == OP_BEGIN) continue;
    const u32 o = h->op;
    drawing.push_back(o == OP_DRAW || o == OP_DRAW_IDX || o == OP_DISPATCH || o == OP_DRAW_IDX_IND ||
                      o == OP_DISPATCH_IND || o == OP_DRAW_MESH);
  }
  std::vector<int> out;
  for (int k = 0; k < P.nch; k++) {
    // The last chunk runs to the end.
    const u64 a = P.ch[k].op0, b = k + 1 < P.nch ? P.ch[k + 1].op0 : drawing.size();
    int n = 0;
    for (u64 i = a; i < b && i < drawing.size(); i++) n += drawing[i];
    out.push_back(n);
  }
  return out;
}

void plan_defaults(void) {
  P.first_draws = 64;
  P.chunk_draws = 384;
  P.inpass = 1;
  P.depth_off = 0;
  P.cut = P.cut_op = 0;
  P.oplog[0] = P.oplog[1] = 0;
}

}  // namespace par_world
