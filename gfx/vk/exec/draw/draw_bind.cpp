// The binding ops: each stores what it binds in the replay state; the draw preparation turns
// that state into a pipeline and descriptors later. Every slot number is checked here again:
// the ranges are tested operand by operand, unsigned, so that no negative value or wrapped sum
// reaches an array index.
#include <cstring>

#include "gfx/vk/exec/draw/draw_int.h"

// Copies the payload of each binding op into the replay state and records no command itself.
// Single buffer slots and handle arrays are range checked with qgx_bind_in_range, the vertex
// tables and push constants with span_ok, and a bind that fails its check leaves its table as it
// was. Ops of the kinds listed at the end of vk_exec_bind_state also advance bind_gen. These
// counters and the c0 values are per thread, while the bound state lives in ex.
thread_local u32 c0_binst;
thread_local u32 c0_dim[3];
thread_local GfxShader *c0_cs;
thread_local u64 bind_gen;

namespace {

// [first, first + n) inside a table of lim entries.
bool span_ok(i32 first, i32 n, u32 lim) { return (u32)first <= lim && (u32)n <= lim && (u32)first + (u32)n <= lim; }

// The kind selects which part of the pipeline state the raw bytes overwrite, and the size copied
// is that of the destination. Kind 6 goes to the point size, which is kept outside ex->pipe.
// Unknown kinds are ignored.
void bind_state(VkExec *ex, const p_bind_state *p) {
  VkPipeState &s = ex->pipe;
  switch (p->kind) {
    case 0: {
      blend_st b;
      memcpy(&b, p->bytes, sizeof b);
      // The target index is packed inside the blend state, so it can only be tested after the
      // copy; 8 and above are dropped.
      u32 target = st_get(b, blend_st::target);
      if (target < 8) s.blend[target] = b;
      break;
    }
    case 1: memcpy(&s.color, p->bytes, sizeof s.color); break;
    case 2: memcpy(&s.chmask, p->bytes, sizeof s.chmask); break;
    case 3: memcpy(&s.ms, p->bytes, sizeof s.ms); break;
    case 4: memcpy(&s.poly, p->bytes, sizeof s.poly); break;
    case 5: memcpy(&s.ds, p->bytes, sizeof s.ds); break;
    case 6: memcpy(&ex->point_size, p->bytes, sizeof ex->point_size); break;
    default: break;
  }
}

void bind_handles(VkExec *ex, u32 op, const p_bind_handles *p) {
  bool ok = (u32)p->n <= QGX_BIND_HANDLES_MAX && qgx_bind_in_range(op, p->stage, p->first, p->n);
  // Counts texture and image binds, ignored ones included; sampler binds leave it alone.
  if (op != OP_BIND_SAMP) ex->tex_serial++;
  if (!ok) {
    draw_warn(W_BIND, "a bind of %d handles at %d of stage %d is out of range: ignored", p->n, p->first, p->stage);
    return;
  }
  u64 *dst = op == OP_BIND_TEX ? ex->tex[p->stage] : op == OP_BIND_SAMP ? ex->samp[p->stage] : ex->img[p->stage];
  memcpy(dst + p->first, p->h, (size_t)p->n * sizeof(u64));
}

// Stage 5 has a constant block of its own and any other stage number writes the seven remaining
// blocks alike. Stage 0 with offset 16 and size 32 fills bytes 16 to 47 of every block except
// c24[5].
void push_const(VkExec *ex, const p_push_const *p) {
  if ((u32)p->stage > 7 || !span_ok(p->offset, p->size, sizeof ex->c24[0])) return;
  for (int st = 0; st < 8; st++) {
    if ((p->stage == 5) != (st == 5)) continue;
    memcpy(ex->c24[st] + p->offset, p->data, (size_t)p->size);
  }
}

}  // namespace

// Returns 1 for every op it knows, even when the payload was ignored as out of range, and 0 for
// any other op, which vk_exec_op_draw treats as fatal.
int vk_exec_bind_state(VkExec *ex, u32 op, const void *payload) {
  switch (op) {
    case OP_BIND_PROGRAM: {
      const p_bind_program *p = (const p_bind_program *)payload;
      ex->prog = (const prog_t *)(uintptr_t)p->prog;
      ex->prog_stages = p->stages;
      break;
    }
    case OP_BIND_STATE: bind_state(ex, (const p_bind_state *)payload); break;
    case OP_BIND_VATTR: {
      const p_bind_vattr *p = (const p_bind_vattr *)payload;
      if (!span_ok(p->first, p->n, 16)) break;
      // An attribute bind replaces the whole table: with first 2 and n 3, slots 2 to 4 are set and
      // the other thirteen become zero. Vertex buffers below differ, as slots outside the range
      // keep their binding.
      memset(ex->pipe.vattr, 0, sizeof ex->pipe.vattr);
      memcpy(ex->pipe.vattr + p->first, p->st, (size_t)p->n * sizeof p->st[0]);
      break;
    }
    case OP_BIND_VSTREAM: {
      const p_bind_vstream *p = (const p_bind_vstream *)payload;
      if (!span_ok(p->first, p->n, 16)) break;
      memset(ex->pipe.vstream, 0, sizeof ex->pipe.vstream);
      memcpy(ex->pipe.vstream + p->first, p->st, (size_t)p->n * sizeof p->st[0]);
      break;
    }
    case OP_BIND_VBUF: {
      const p_bind_vbuf *p = (const p_bind_vbuf *)payload;
      if (!span_ok(p->first, p->n, QGX_VBUF_SLOTS)) break;
      memcpy(ex->vbuf + p->first, p->r, (size_t)p->n * sizeof p->r[0]);
      break;
    }
    case OP_BIND_UBO:
    case OP_BIND_SSBO: {
      const p_bind_buf *p = (const p_bind_buf *)payload;
      if (!qgx_bind_in_range(op, p->stage, p->index, 1)) break;
      (op == OP_BIND_UBO ? ex->ubo[p->stage][p->index] : ex->ssbo[p->stage][p->index]) = *p;
      break;
    }
    case OP_BIND_TEX:
    case OP_BIND_SAMP:
    case OP_BIND_IMG: bind_handles(ex, op, (const p_bind_handles *)payload); break;
    case OP_PUSH_CONST: push_const(ex, (const p_push_const *)payload); break;
    default: return 0;
  }
  // Fixed-function state, samplers, vertex layouts and vertex buffers do not advance the
  // generation.
  switch (op) {
    case OP_BIND_PROGRAM:
    case OP_BIND_UBO:
    case OP_BIND_SSBO:
    case OP_BIND_TEX:
    case OP_BIND_IMG:
    case OP_PUSH_CONST: bind_gen++; break;
    default: break;
  }
  return 1;
}
