// Writes the seed streams of fuzz_vk_exec_ops into the folder given: hand-written recordings of
// the state ops, targets, viewports at the edges and mesh draws, as the record writer makes them;
// and the vkframe titles' frames, recorded through the front end's command-buffer entries as the
// title's main records them (tests/title/vkframe/main_vkframe.cpp), on host objects. The pointers
// and guest addresses of those recordings are then written as the numbers the fuzz target turns
// into its fixtures (a texture of the frame's size, programs, pools, offsets on its arena).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "fuzz/seed_file.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_api_cmd_int.h"
#include "tests/gfx/ops/ops_stream.h"

void qgxp_qgxColorStateSetDefaults(Cpu *c);
void qgxp_qgxBlendStateSetDefaults(Cpu *c);
void qgxp_qgxDepthStencilStateSetDefaults(Cpu *c);
void qgxp_qgxCommandBufferSetRenderTargets(Cpu *c);
void qgxp_qgxCommandBufferBindColorState(Cpu *c);
void qgxp_qgxCommandBufferBindBlendState(Cpu *c);
void qgxp_qgxCommandBufferBindDepthStencilState(Cpu *c);
void qgxp_qgxCommandBufferSetTexturePool(Cpu *c);
void qgxp_qgxCommandBufferSetSamplerPool(Cpu *c);
void qgxp_qgxCommandBufferSetScissor(Cpu *c);
void qgxp_qgxCommandBufferClearColor(Cpu *c);
void qgxp_qgxCommandBufferBindProgram(Cpu *c);
void qgxp_qgxCommandBufferBindImage(Cpu *c);
void qgxp_qgxCommandBufferBindTexture(Cpu *c);
void qgxp_qgxCommandBufferBindUniformBuffer(Cpu *c);
void qgxp_qgxCommandBufferDispatchCompute(Cpu *c);
void qgxp_qgxCommandBufferBarrier(Cpu *c);
void qgxp_qgxCommandBufferDrawArrays(Cpu *c);
void qgxp_qgxCommandBufferDrawMeshTasks(Cpu *c);
void qgxp_qgxCommandBufferDrawElements(Cpu *c);
void qgxp_qgxCommandBufferSetPrimitiveRestart(Cpu *c);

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

// ---- The vkframe titles' frames ----

// An entry called with the arguments in x0 upward; its x0.
u64 call(void (*fn)(Cpu *), std::initializer_list<u64> args) {
  static Cpu c;
  c = Cpu{};
  int i = 0;
  for (u64 a : args) c.x[i++] = a;
  fn(&c);
  return c.x[0];
}
template <class T>
u64 at(T *p) {
  return (u64)(uintptr_t)p;
}

// The title's constants: shader stage bits and numbers, primitive, index type, barrier bits.
constexpr u32 BIT_VERTEX = 0x1, BIT_FRAGMENT = 0x2, BIT_COMPUTE = 0x20, BIT_TASK = 0x40, BIT_MESH = 0x80;
constexpr u32 STAGE_VERTEX = 0, STAGE_FRAGMENT = 1, STAGE_COMPUTE = 5, STAGE_MESH = 7;
constexpr u32 PRIM_TRIANGLE_STRIP = 5, INDEX_U8 = 0;
constexpr u32 BARRIER_ORDER_PRIMITIVES = 0x1, BARRIER_ORDER_FRAGMENTS = 0x2, BARRIER_INVALIDATE_TEXTURE = 0x10;
// Where the uniform buffers and indices lie in the title's pool, as offsets on the target's arena.
constexpr u64 RECTS_UB_OFF = 0x100, COLOUR_UB_OFF = 0x200, INDEX_OFF = 0x300;
// Texture handles the title gets from its pools (slot | sampler << 20).
constexpr u64 TEX_HANDLE = 1 | 1u << 20, STORAGE_HANDLE = 2 | 1u << 20, IMAGE_HANDLE = 3;

// The title's objects, here on the host.
struct Frame {
  alignas(16) u8 cmd[160] = {};
  alignas(16) u8 color_state[64] = {}, blend_state[64] = {}, ds_state[64] = {};
  alignas(16) u8 tex_pool[32] = {}, samp_pool[32] = {};
  prog_t progs[4] = {};  // fill, textured, flat, rects
  tex_t window{};
  u8 pool[0x400] = {};  // the uniform buffers and indices
  u32 w, h;

  u64 cmd_at() { return at(cmd); }
  u64 pool_addr(u64 off) { return at(pool) + off; }
  i32 scale() const {
    const u32 m = w < h ? w : h;
    return m / 64 ? (i32)(m / 64) : 1;
  }
  void push_rect(i32 x, i32 y, i32 rw, i32 rh, i32 step_x) {
    const i32 v[8] = {x, y, rw, rh, step_x, 0, (i32)w, (i32)h};
    call(qgxp_qgxCommandBufferPushGraphicsConstants, {cmd_at(), STAGE_VERTEX, 0, sizeof v, at(v)});
  }
  void scissor(i32 x, i32 y, i32 sw, i32 sh) {
    call(qgxp_qgxCommandBufferSetScissor, {cmd_at(), (u64)(u32)x, (u64)(u32)y, (u64)(u32)sw, (u64)(u32)sh});
  }
  // Steps 4 to 7 of the picture.
  void draw_shapes(u64 k) {
    const i32 s = scale();
    call(qgxp_qgxCommandBufferBindProgram, {cmd_at(), at(&progs[1]), BIT_VERTEX | BIT_FRAGMENT});
    call(qgxp_qgxCommandBufferBindTexture, {cmd_at(), STAGE_FRAGMENT, 0, TEX_HANDLE});
    push_rect(4 * s + (i32)(k % 16), 4 * s, 16 * s, 16 * s, 0);
    call(qgxp_qgxCommandBufferDrawArrays, {cmd_at(), PRIM_TRIANGLE_STRIP, 0, 4});
    call(qgxp_qgxCommandBufferBindTexture, {cmd_at(), STAGE_FRAGMENT, 0, STORAGE_HANDLE});
    push_rect(40 * s, 4 * s, 16 * s, 16 * s, 0);
    call(qgxp_qgxCommandBufferDrawArrays, {cmd_at(), PRIM_TRIANGLE_STRIP, 0, 4});
    call(qgxp_qgxCommandBufferBindProgram, {cmd_at(), at(&progs[3]), BIT_TASK | BIT_MESH | BIT_FRAGMENT});
    call(qgxp_qgxCommandBufferBindUniformBuffer, {cmd_at(), STAGE_MESH, 0, pool_addr(RECTS_UB_OFF), 80});
    call(qgxp_qgxCommandBufferDrawMeshTasks, {cmd_at(), 0, 1});
    call(qgxp_qgxCommandBufferBindProgram, {cmd_at(), at(&progs[2]), BIT_VERTEX | BIT_FRAGMENT});
    call(qgxp_qgxCommandBufferBindUniformBuffer, {cmd_at(), STAGE_FRAGMENT, 0, pool_addr(COLOUR_UB_OFF), 16});
    push_rect(34 * s, 24 * s, 10 * s, 8 * s, 14 * s);
    call(qgxp_qgxCommandBufferSetPrimitiveRestart, {cmd_at(), 1, 0xFF});
    call(qgxp_qgxCommandBufferDrawElements, {cmd_at(), PRIM_TRIANGLE_STRIP, INDEX_U8, 9, pool_addr(INDEX_OFF)});
    call(qgxp_qgxCommandBufferSetPrimitiveRestart, {cmd_at(), 0, 0xFF});
  }
  // Frame k's command buffer: its stream from BEGIN to END, as the replay gets its handle.
  u64 record(u64 k, u32 reps, u32 passes) {
    const i32 s = scale();
    const u64 rt[1] = {at(&window)};
    const u64 cmd_mem = 64ull << 20;
    call(qgxp_qgxCommandBufferAddCommandMemory, {cmd_at(), 0, 0, cmd_mem});
    call(qgxp_qgxCommandBufferAddControlMemory, {cmd_at(), 0x7000000 + 0x1000 * (k % 2), 0x1000});
    call(qgxp_qgxCommandBufferBeginRecording, {cmd_at()});
    call(qgxp_qgxCommandBufferSetRenderTargets, {cmd_at(), 1, at(rt), 0, 0, 0});
    call(qgxp_qgxCommandBufferBindColorState, {cmd_at(), at(color_state)});
    call(qgxp_qgxCommandBufferBindBlendState, {cmd_at(), at(blend_state)});
    call(qgxp_qgxCommandBufferBindDepthStencilState, {cmd_at(), at(ds_state)});
    call(qgxp_qgxCommandBufferSetTexturePool, {cmd_at(), at(tex_pool)});
    call(qgxp_qgxCommandBufferSetSamplerPool, {cmd_at(), at(samp_pool)});
    const float bg[4] = {32 / 255.0f, 64 / 255.0f, 96 / 255.0f, 1.0f}, sc[4] = {200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1.0f};
    scissor(0, 0, (i32)w, (i32)h);
    call(qgxp_qgxCommandBufferClearColor, {cmd_at(), 0, at(bg), 0xF});
    scissor(2 * s, 36 * s, 60 * s, 26 * s);
    call(qgxp_qgxCommandBufferClearColor, {cmd_at(), 0, at(sc), 0xF});
    scissor(0, 0, (i32)w, (i32)h);
    const float colour[4] = {(float)((50 + 20 * k) & 255) / 255.0f, 180 / 255.0f, 30 / 255.0f, 1.0f};
    call(qgxp_qgxCommandBufferUpdateUniformBuffer, {cmd_at(), pool_addr(COLOUR_UB_OFF), 256, 0, 16, at(colour)});
    call(qgxp_qgxCommandBufferBindProgram, {cmd_at(), at(&progs[0]), BIT_COMPUTE});
    call(qgxp_qgxCommandBufferBindImage, {cmd_at(), STAGE_COMPUTE, 0, IMAGE_HANDLE});
    const i32 fill[4] = {(i32)k, 0, 0, 0};
    call(qgxp_qgxCommandBufferPushComputeConstants, {cmd_at(), 0, 0, sizeof fill, at(fill)});
    call(qgxp_qgxCommandBufferDispatchCompute, {cmd_at(), 2, 2, 1});
    call(qgxp_qgxCommandBufferBarrier, {cmd_at(), BARRIER_ORDER_PRIMITIVES | BARRIER_INVALIDATE_TEXTURE});
    for (u32 p = 0; p < passes; ++p) {
      if (p) call(qgxp_qgxCommandBufferBarrier, {cmd_at(), BARRIER_ORDER_FRAGMENTS});
      const u32 n = reps / passes + (p < reps % passes ? 1 : 0);
      for (u32 i = 0; i < n; ++i) draw_shapes(k);
    }
    return call(qgxp_qgxCommandBufferEndRecording, {cmd_at()});
  }
};

// The stream of a handle as one run of records (a jump's target follows in place), its pointers
// and addresses written as the fuzz target's numbers: the window texture as fixture texture
// `tex`, the programs 1 and 2, the pools 1 and 2, the title's pool as offsets on the arena.
bool flatten(Frame &f, u64 handle, u64 tex, std::vector<u8> *out) {
  out->clear();
  const u64 lo = f.pool_addr(0), hi = lo + sizeof f.pool;
  auto offset = [&](u64 a) { return a >= lo && a < hi ? a - lo : a; };
  for (const op_hdr *h = (const op_hdr *)(uintptr_t)handle; h; h = qgx_op_next(h)) {
    if (h->op == OP_JUMP) {
      h = (const op_hdr *)(uintptr_t)((const p_jump *)qgx_op_payload(h))->target;
      if (!h) return false;
    }
    const size_t start = out->size();
    out->insert(out->end(), (const u8 *)h, (const u8 *)h + h->size);
    op_hdr *r = (op_hdr *)(out->data() + start);
    void *p = qgx_op_payload(r);
    switch (r->op) {
      case OP_SET_RT: {
        p_set_rt *t = (p_set_rt *)p;
        for (tex_t *&c : t->color) c = c ? (tex_t *)(uintptr_t)tex : nullptr;
        break;
      }
      case OP_BIND_PROGRAM: {
        p_bind_program *b = (p_bind_program *)p;
        b->prog = b->prog == at(&f.progs[0]) || b->prog == at(&f.progs[3]) ? 2 : 1;
        break;
      }
      case OP_SET_TEX_POOL: ((p_set_pool *)p)->pool = 1; break;
      case OP_SET_SAMP_POOL: ((p_set_pool *)p)->pool = 2; break;
      case OP_UPDATE_UB: ((p_update_ub *)p)->dst = offset(((p_update_ub *)p)->dst); break;
      case OP_BIND_UBO: ((p_bind_buf *)p)->addr = offset(((p_bind_buf *)p)->addr); break;
      case OP_DRAW_IDX: ((p_draw_idx *)p)->ibuf = offset(((p_draw_idx *)p)->ibuf); break;
      default: break;
    }
    if (r->op == OP_END) return true;
  }
  return false;
}

// Frame k of a vkframe title of w x h whose draws repeat reps times over passes passes.
bool vkframe(const std::string &dir, const char *name, u32 w, u32 h, u32 reps, u32 passes, u64 k, u64 tex) {
  Frame f;
  f.w = w, f.h = h;
  f.window.magic = QGX_TEX_MAGIC;
  f.window.d.width = w, f.window.d.height = h, f.window.d.depth = 1;
  f.window.serial = 0x5EED + k;
  for (prog_t &p : f.progs) p.magic = QGX_PROGRAM_MAGIC;
  call(qgxp_qgxColorStateSetDefaults, {at(f.color_state)});
  call(qgxp_qgxBlendStateSetDefaults, {at(f.blend_state)});
  call(qgxp_qgxDepthStencilStateSetDefaults, {at(f.ds_state)});
  call(qgxp_qgxCommandBufferInitialize, {f.cmd_at(), 0x1234});
  const u64 handle = f.record(k, reps, passes);
  std::vector<u8> b;
  const bool ok = handle && flatten(f, handle, tex, &b);
  call(qgxp_qgxCommandBufferFinalize, {f.cmd_at()});
  if (!ok) {
    fprintf(stderr, "seeds_vkframe: %s: the recording has no whole stream\n", name);
    return false;
  }
  OpsStream s;
  s.b = b;
  s.b.resize(s.b.size() - qgx_op_record_size(0));  // save() ends it again
  return save(dir, name, s);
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

  // Transfers, counters and conditional rendering: the fixtures' textures (1 to 4) and arena
  // offsets, as the fuzz target replaces them.
  OpsStream xf = start();
  rec<p_reset_counter>(xf, OP_RESET_COUNTER)->type = 1;
  p_set_rt *xr = rec<p_set_rt>(xf, OP_SET_RT);
  xr->n = 1;
  xr->color[0] = (tex_t *)(uintptr_t)3;
  *rec<p_draw>(xf, OP_DRAW) = {};
  *rec<p_report_counter>(xf, OP_REPORT_COUNTER) = {1, 0x100};
  *rec<p_report_counter>(xf, OP_REPORT_COUNTER) = {0, 0x110};
  *rec<p_render_cond>(xf, OP_RENDER_COND) = {0, 0, 0x100};
  rec<p_flag>(xf, OP_RENDER_ENABLE)->value = 1;
  *rec<p_signal_event>(xf, OP_SIGNAL_EVENT) = {(u32 *)(uintptr_t)1, 1, 1};
  *rec<p_copy_b2b>(xf, OP_COPY_B2B) = {0x200, 0x400, 256};
  *rec<p_clear_buf>(xf, OP_CLEAR_BUF) = {0x800, 64, 0xFFFFFFFFu, 0};
  p_copy_b2t *b2t = rec<p_copy_b2t>(xf, OP_COPY_B2T);
  b2t->src = 0x1000, b2t->tex = (tex_t *)(uintptr_t)1, b2t->r = {0, 0, 0, 16, 16, 1};
  p_copy_b2t *t2b = rec<p_copy_b2t>(xf, OP_COPY_T2B);
  *t2b = *b2t;
  t2b->r = {4, 4, 0, 8, 8, 1};
  p_copy_t2t *t2t = rec<p_copy_t2t>(xf, OP_COPY_T2T);
  t2t->src = (tex_t *)(uintptr_t)2, t2t->dst = (tex_t *)(uintptr_t)1, t2t->flags = 1;
  p_clear_tex *ct = rec<p_clear_tex>(xf, OP_CLEAR_TEX);
  ct->tex = (tex_t *)(uintptr_t)1, ct->mask = 15;
  ok &= save(dir, "transfers", xf);

  // The vkframe title: frames 0 and 1 of 64 x 64 (fixture texture 3 is that size); the heavy
  // one: a frame of 1280 x 720 (on the largest fixture, 128 x 128) with its draws 2,000 times
  // over 8 passes.
  ok &= vkframe(dir, "vkframe_0", 64, 64, 1, 1, 0, 3);
  ok &= vkframe(dir, "vkframe_1", 64, 64, 1, 1, 1, 3);
  ok &= vkframe(dir, "vkframe_heavy", 1280, 720, 2000, 8, 0, 4);
  return ok ? 0 : 1;
}
