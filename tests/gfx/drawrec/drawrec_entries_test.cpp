// The bind, draw, dispatch, copy and texture-clear entries: the one record each call appends,
// byte for byte, and the console's byte count it leaves.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "tests/gfx/drawrec/drawrec_helpers.h"

namespace drawrec {
namespace {

constexpr i64 kHost = -1;

struct Row {
  const char *name;  // the entry, after "qgxCommandBuffer"
  std::vector<u64> args;
  u32 op;
  std::vector<u8> payload;  // the record's payload, exactly
  i64 hw;                   // console bytes; kHost where the host record's size counts
  u64 lr = 0;
};

// The objects the rows point at; they live as long as the test binary, like the pins.
const QGXbufferRange ranges[2] = {{0xA000, 0x100}, {0xA200, 0x80}};
const u64 handles[3] = {0x11, 0x22, 0x33}, h55[1] = {0x55};
const QGXcopyRegion reg1 = {1, 2, 0, 16, 8, 1}, reg2 = {4, 4, 1, 8, 8, 2};
const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
const u32 ints[4] = {1, 0xFFFFFFFF, 3, 0x80000000};

tex_t texture(u64 serial, u32 width, u32 height) {
  tex_t t = zeroed<tex_t>();
  t.magic = QGX_TEX_MAGIC;
  t.d.width = width;
  t.d.height = height;
  t.serial = serial;
  return t;
}
tex_t tex_a = texture(0x5D00000000000001ull, 256, 128), tex_b = texture(0x5D00000000000002ull, 128, 64);

view_t level_view() {
  view_t v = zeroed<view_t>();
  v.flags = QGX_VIEW_LEVELS;
  v.base_level = 1;
  v.nlevels = 2;
  return v;
}
const view_t view1 = level_view();

p_bind_handles handles_rec(i32 stage, i32 first, i32 n, u64 src, const u64 *h) {
  auto p = zeroed<p_bind_handles>();
  p.stage = stage;
  p.first = first;
  p.n = n;
  p.src = src;
  memcpy(p.h, h, sizeof(u64) * (size_t)n);
  return p;
}
std::vector<u8> handles_bytes(i32 stage, i32 first, i32 n, u64 src, const u64 *h) {
  return bytes_of(handles_rec(stage, first, n, src, h), offsetof(p_bind_handles, h) + sizeof(u64) * (size_t)n);
}

p_bind_buf buf(i32 stage, i32 index, u64 addr, u64 size) { return p_bind_buf{stage, index, addr, size}; }

p_draw_idx_ind ind(i32 prim, i32 itype, u64 ibuf, u64 at, u64 count, i32 max, i32 stride) {
  auto p = zeroed<p_draw_idx_ind>();
  p.prim = prim;
  p.itype = itype;
  p.ibuf = ibuf;
  p.ind = at;
  p.count = count;
  p.max = max;
  p.stride = stride;
  return p;
}

p_dispatch dispatch(i32 x, i32 y, i32 z, u64 caller) {
  auto p = zeroed<p_dispatch>();
  p.x = x;
  p.y = y;
  p.z = z;
  p.caller = caller;
  return p;
}

p_copy_b2t b2t(u64 buffer, const tex_t *pin, const view_t *view, QGXcopyRegion r, i32 flags) {
  auto p = zeroed<p_copy_b2t>();
  p.src = buffer;
  p.tex = (tex_t *)pin;
  if (view) {
    p.view = *view;
    p.has_view = 1;
  }
  p.r = r;
  p.flags = flags;
  return p;
}

p_clear_tex clear(const tex_t *pin, u8 is_uint, const void *c) {
  auto p = zeroed<p_clear_tex>();
  p.tex = (tex_t *)pin;
  p.view = view1;
  p.has_view = 1;
  p.is_uint = is_uint;
  p.r = reg1;
  p.mask = 0xB;
  memcpy(p.c, c, 16);
  return p;
}

std::vector<Row> rows() {
  const tex_t *pa = cmd_tex_pin(&tex_a), *pb = cmd_tex_pin(&tex_b);
  auto vbuf = zeroed<p_bind_vbuf>();
  vbuf.first = 2;
  vbuf.n = 2;
  vbuf.r[0] = ranges[0];
  vbuf.r[1] = ranges[1];
  auto vbuf1 = zeroed<p_bind_vbuf>();
  vbuf1.first = 15;
  vbuf1.n = 1;
  vbuf1.r[0] = {0xA400, 0x40};
  auto t2t = zeroed<p_copy_t2t>();
  t2t.src = (tex_t *)pa;
  t2t.dst = (tex_t *)pb;
  t2t.sv = view1;
  t2t.has_sv = 1;
  t2t.sr = reg1;
  t2t.dr = reg2;
  t2t.flags = QGX_COPY_FLAGS_MIRROR_X_BIT | QGX_COPY_FLAGS_ENGINE_2D_BIT;
  // Downsample: both whole first levels, no views, the linear filter.
  auto down = zeroed<p_copy_t2t>();
  down.src = (tex_t *)pa;
  down.dst = (tex_t *)pb;
  down.sr = {0, 0, 0, 256, 128, 1};
  down.dr = {0, 0, 0, 128, 64, 1};
  down.flags = QGX_COPY_FLAGS_LINEAR_FILTER_BIT;
  auto down_src_only = down;
  down_src_only.dst = nullptr;
  down_src_only.dr = {};
  const u64 ta = A(&tex_a), tb = A(&tex_b), v = A(&view1), h = A(handles);
  return {
      // Vertex buffers: 24 console bytes per range.
      {"BindVertexBuffers", {kJunk | 2, kJunk | 2, A(ranges)}, OP_BIND_VBUF, bytes_of(vbuf, offsetof(p_bind_vbuf, r) + 32), 48},
      {"BindVertexBuffers", {0, 0, 0}, OP_BIND_VBUF, bytes_of(zeroed<p_bind_vbuf>(), offsetof(p_bind_vbuf, r)), 0},
      {"BindVertexBuffer", {kJunk | 15, 0xA400, 0x40}, OP_BIND_VBUF, bytes_of(vbuf1, offsetof(p_bind_vbuf, r) + 16), 24},
      // Buffers per stage, at the last slot of each table.
      {"BindUniformBuffer", {kJunk | 7, kJunk | 17, 0xB000, 0x40}, OP_BIND_UBO, bytes_of(buf(7, 17, 0xB000, 0x40)), 20},
      {"BindStorageBuffer", {5, 15, 0xB100, 0x1000}, OP_BIND_SSBO, bytes_of(buf(5, 15, 0xB100, 0x1000)), 20},
      // Handles: the single forms differ only in the console's size.
      {"BindTexture", {kJunk | 1, kJunk | 127, 0x55}, OP_BIND_TEX, handles_bytes(1, 127, 1, 0, h55), 20},
      {"BindSeparateTexture", {1, 4, 0x11}, OP_BIND_TEX, handles_bytes(1, 4, 1, 0, handles), 24},
      {"BindImage", {5, 31, 0x11}, OP_BIND_IMG, handles_bytes(5, 31, 1, 0, handles), 24},
      {"BindSeparateSampler", {0, 127, 0x11}, OP_BIND_SAMP, handles_bytes(0, 127, 1, 0, handles), 24},
      // Arrays: 4 console bytes per handle (8 when wide) and 16; deferred forms keep the array.
      {"BindTextures", {2, 125, 3, h}, OP_BIND_TEX, handles_bytes(2, 125, 3, 0, handles), 28},
      {"BindSeparateTextures", {2, 0, 3, h}, OP_BIND_TEX, handles_bytes(2, 0, 3, 0, handles), 40},
      {"BindImages", {2, 29, 3, h}, OP_BIND_IMG, handles_bytes(2, 29, 3, 0, handles), 40},
      {"BindSeparateSamplers", {2, 0, 2, h}, OP_BIND_SAMP, handles_bytes(2, 0, 2, 0, handles), 32},
      {"BindTexturesDeferred", {3, 0, 3, h}, OP_BIND_TEX, handles_bytes(3, 0, 3, h, handles), 28},
      {"BindSeparateTexturesDeferred", {3, 0, 1, h}, OP_BIND_TEX, handles_bytes(3, 0, 1, h, handles), 24},
      {"BindImagesDeferred", {3, 0, 3, h}, OP_BIND_IMG, handles_bytes(3, 0, 3, h, handles), 40},
      {"BindSeparateSamplersDeferred", {3, 0, 3, h}, OP_BIND_SAMP, handles_bytes(3, 0, 3, h, handles), 40},
      {"SetTexturePool", {0xC000}, OP_SET_TEX_POOL, bytes_of(p_set_pool{0xC000}), kHost},
      {"SetSamplerPool", {0xC040}, OP_SET_SAMP_POOL, bytes_of(p_set_pool{0xC040}), kHost},
      // Draws.
      {"DrawArraysInstanced", {kJunk | 4, 1, 6, 2, kJunk | 3}, OP_DRAW, bytes_of(p_draw{4, 1, 6, 2, 3}), kHost},
      {"DrawElements", {4, 1, 36, 0xD000}, OP_DRAW_IDX, bytes_of(p_draw_idx{4, 1, 36, 0, 0, 1, 0xD000}), 48},
      {"DrawElementsBaseVertex", {4, 2, 36, 0xD000, 0xFFFFFFFF}, OP_DRAW_IDX, bytes_of(p_draw_idx{4, 2, 36, -1, 0, 1, 0xD000}), 44},
      {"DrawElementsInstanced", {4, 2, 36, 0xD000, 5, 6, 7}, OP_DRAW_IDX, bytes_of(p_draw_idx{4, 2, 36, 5, 6, 7, 0xD000}), 44},
      {"DrawArraysIndirect", {4, 0xE000}, OP_DRAW_IDX_IND, bytes_of(ind(4, -1, 0, 0xE000, 0, 0, 0)), kHost},
      {"DrawElementsIndirect", {4, 1, 0xD000, 0xE000}, OP_DRAW_IDX_IND, bytes_of(ind(4, 1, 0xD000, 0xE000, 0, 0, 0)), kHost},
      {"MultiDrawArraysIndirectCount", {4, 0xE000, 0xE100, 8, 16}, OP_DRAW_IDX_IND, bytes_of(ind(4, -1, 0, 0xE000, 0xE100, 8, 16)), kHost},
      {"MultiDrawElementsIndirectCount", {4, 1, 0xD000, 0xE000, 0xE100, 8, 20}, OP_DRAW_IDX_IND,
       bytes_of(ind(4, 1, 0xD000, 0xE000, 0xE100, 8, 20)), kHost},
      {"DrawMeshTasks", {3, 9}, OP_DRAW_MESH, bytes_of(p_draw_mesh{3, 9}), kHost},
      // Dispatches name their caller by the link register.
      {"DispatchCompute", {2, 3, kJunk | 4}, OP_DISPATCH, bytes_of(dispatch(2, 3, 4, 0x7100123)), kHost, 0x7100123},
      {"DispatchComputeIndirect", {0xE200}, OP_DISPATCH_IND, bytes_of(p_dispatch_ind{0xE200, 0x7100456}), kHost, 0x7100456},
      // Copies and clears: pinned textures, captured views, regions copied.
      {"CopyBufferToTexture", {0xF000, ta, v, A(&reg1), 5}, OP_COPY_B2T, bytes_of(b2t(0xF000, pa, &view1, reg1, 5)), kHost},
      {"CopyTextureToBuffer", {ta, 0, A(&reg2), 0xF100, 0}, OP_COPY_T2B, bytes_of(b2t(0xF100, pa, nullptr, reg2, 0)), kHost},
      {"CopyTextureToTexture", {ta, v, A(&reg1), tb, 0, A(&reg2), 6}, OP_COPY_T2T, bytes_of(t2t), kHost},
      {"Downsample", {ta, tb}, OP_COPY_T2T, bytes_of(down), kHost},
      {"Downsample", {ta, 0}, OP_COPY_T2T, bytes_of(down_src_only), kHost},
      {"SetCopyRowStride", {0x400}, OP_COPY_STRIDE, bytes_of(p_copy_stride{0x400}), kHost},
      {"ClearTexture", {ta, v, A(&reg1), A(rgba), 0xB}, OP_CLEAR_TEX, bytes_of(clear(pa, 0, rgba)), kHost},
      {"ClearTextureui", {ta, v, A(&reg1), A(ints), 0xB}, OP_CLEAR_TEX, bytes_of(clear(pa, 1, ints)), kHost},
      {"ClearTexturei", {ta, v, A(&reg1), A(ints), 0xB}, OP_CLEAR_TEX, bytes_of(clear(pa, 1, ints)), kHost},
  };
}

TEST(DrawRecEntries, EachCallAppendsOneRecordAndCountsItsConsoleBytes) {
  for (const Row &r : rows()) {
    SCOPED_TRACE(r.name);
    CmdObj cmd;
    call(r.name, cmd, r.args, r.lr);
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->op, r.op);
    ASSERT_EQ(recs[0]->size, qgx_op_record_size(r.payload.size()));
    EXPECT_EQ(memcmp(qgx_op_payload(recs[0]), r.payload.data(), r.payload.size()), 0);
    EXPECT_EQ(cmd.rec.cmd_used, recs[0]->size);
    EXPECT_EQ(cmd.rec.hw_used, r.hw == kHost ? recs[0]->size : (u64)r.hw);
  }
}

TEST(DrawRecEntries, ThirtyTwoHandlesMakeA288ByteRecordOf144ConsoleBytes) {
  u64 h[32];
  for (int i = 0; i < 32; ++i) h[i] = 0x1000 + (u64)i;
  CmdObj cmd;
  call("BindTextures", cmd, {0, 96, 32, A(h)});
  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]->size, 288u);
  EXPECT_EQ(cmd.rec.hw_used, 144u);
  const auto *p = (const p_bind_handles *)qgx_op_payload(recs[0]);
  EXPECT_EQ(p->n, 32);
  EXPECT_EQ(memcmp(p->h, h, sizeof h), 0);
}

// The plural buffer binds append one record per range, each counted as 20 console bytes.
TEST(DrawRecEntries, BufferArraysRecordOneBindPerSlot) {
  struct Case {
    const char *name;
    u32 op;
  } cases[] = {{"BindUniformBuffers", OP_BIND_UBO},
               {"BindStorageBuffers", OP_BIND_SSBO},
               {"BindUniformBuffersDeferred", OP_BIND_UBO},
               {"BindStorageBuffersDeferred", OP_BIND_SSBO}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    CmdObj cmd;
    call(k.name, cmd, {kJunk | 4, kJunk | 14, kJunk | 2, A(ranges)});
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(recs[i]->op, k.op);
      const p_bind_buf want = buf(4, 14 + i, ranges[i].address, ranges[i].size);
      EXPECT_EQ(memcmp(qgx_op_payload(recs[i]), &want, sizeof want), 0) << i;
    }
    EXPECT_EQ(cmd.rec.hw_used, 40u);
  }
}

// Records keep what was passed at the call, not what the game's memory holds later; only the
// deferred handle arrays also keep where to read them again.
TEST(DrawRecEntries, ArraysAreReadAtTheCall) {
  u64 h[2] = {0xA1, 0xA2};
  QGXbufferRange r[1] = {{0x9000, 0x10}};
  QGXcopyRegion reg = {0, 0, 0, 4, 4, 1};
  CmdObj cmd;
  call("BindTexturesDeferred", cmd, {0, 0, 2, A(h)});
  call("BindImages", cmd, {0, 0, 2, A(h)});
  call("BindUniformBuffers", cmd, {0, 0, 1, A(r)});
  call("CopyTextureToBuffer", cmd, {A(&tex_a), 0, A(&reg), 0x9000, 0});
  h[0] = 0xB1;
  r[0].address = 0x9999;
  reg.width = 99;
  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 4u);
  const auto *def = (const p_bind_handles *)qgx_op_payload(recs[0]);
  EXPECT_EQ(def->h[0], 0xA1u);
  EXPECT_EQ(def->src, A(h));
  const auto *now = (const p_bind_handles *)qgx_op_payload(recs[1]);
  EXPECT_EQ(now->h[0], 0xA1u);
  EXPECT_EQ(now->src, 0u);
  EXPECT_EQ(((const p_bind_buf *)qgx_op_payload(recs[2]))->addr, 0x9000u);
  EXPECT_EQ(((const p_copy_b2t *)qgx_op_payload(recs[3]))->r.width, 4);
}

// Texture records point at the pinned copy, which outlives a Finalize of the game's object.
TEST(DrawRecEntries, TexturesArePinnedNotReferenced) {
  tex_t obj = texture(0x5D00000000000010ull, 64, 32);
  CmdObj cmd;
  call("ClearTexture", cmd, {A(&obj), 0, A(&reg1), A(rgba), 0xF});
  call("Downsample", cmd, {A(&obj), A(&obj)});
  obj.magic = 0;
  obj.d.width = 1;
  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 2u);
  const tex_t *pin = ((const p_clear_tex *)qgx_op_payload(recs[0]))->tex;
  EXPECT_NE(pin, &obj);
  EXPECT_EQ(pin, cmd_tex_pin(&obj));
  EXPECT_EQ(pin->d.width, 64u);
  const auto *down = (const p_copy_t2t *)qgx_op_payload(recs[1]);
  EXPECT_EQ(down->src, pin);
  EXPECT_EQ(down->dr.width, 64);
  EXPECT_EQ(down->dr.height, 32);
}

}  // namespace
}  // namespace drawrec
