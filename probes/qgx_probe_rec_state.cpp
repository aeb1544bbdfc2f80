// --probe-qgx recording rows for render state: targets and clears, viewports, scissors and depth,
// switches and stencil values, the program and the state objects.
#include <cstring>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "probes/qgx_probe_int.h"
#include "probes/qgx_probe_record.h"

namespace qprobe {

namespace {

// Reads the payload in place as T. Nothing here verifies the type, so each check has to name the
// struct that belongs to the op in the first column of its row.
template <typename T>
const T &pl(const op_hdr *h) {
  return *(const T *)qgx_op_payload(h);
}

// Kept as 32-bit words and compared as bytes, so the row tests that the entry stores the pattern
// unchanged.
const u32 clear_rgba[4] = {0x3F800000, 0, 0x3F000000, 0x3F800000};
// The second viewport differs from the first in all four values, so reading it at the wrong stride
// fails the check.
const float viewports[2][4] = {{0, 0, 1280, 720}, {10, 20, 300, 400}};
// Both rectangles are equal. The SetScissors row expects a single SCISSOR op for the pair, and a
// second one would be met where DEPTH_RANGE is due.
const i32 scissors[2][4] = {{0, 0, 640, 360}, {0, 0, 640, 360}};
const float ranges[1][2] = {{0.0f, 1.0f}};
const float blend_rgba[4] = {0.5f, 0.25f, 0.125f, 1.0f};
const u64 ds_state = ds_st::kDefault;
const u32 attribs[2] = {0x08000101, 0x1000020A};
const vs_st streams[3] = {{12, 0}, {16, 1}, {32, 0}};
// Both arrays are filled when the row records, since the object addresses come from O at run time.
u64 targets[2];
u64 target_views[2];

const RecRow rows[] = {
    {OP_SET_RT,
     [](u64 cmd) {
       // tex2 serves as the second colour target and as the depth target, and only the first
       // colour target gets a view. One call thereby covers targets with a view and targets
       // without.
       targets[0] = O.tex1.a();
       targets[1] = O.tex2.a();
       target_views[0] = O.view.a();
       target_views[1] = 0;
       call("qgxCommandBufferSetRenderTargets", {cmd, 2, A(targets), A(target_views), O.tex2.a(), 0});
     },
     [](const op_hdr *h) {
       auto &p = pl<p_set_rt>(h);
       // The recorded targets must be copies: color[0] may not be the object's own record, yet its
       // serial has to match. The third colour slot must be null as only two were passed, and
       // has_cview follows the view array, 1 for the view and 0 for the null.
       const tex_t *t1 = O.tex1.rec<tex_t>(), *t2 = O.tex2.rec<tex_t>();
       return h->size == 248 && p.n == 2 && p.color[0] && p.color[0] != t1 && p.color[0]->serial == t1->serial &&
              p.color[1] && p.color[1]->serial == t2->serial && !p.color[2] && p.has_cview[0] == 1 &&
              p.cview[0].flags == O.view.rec<view_t>()->flags && p.has_cview[1] == 0 && p.depth &&
              p.depth->serial == t2->serial && p.has_dview == 0;
     },
     "SET_RT payload"},
    {OP_CLEAR_COLOR, [](u64 cmd) { call("qgxCommandBufferClearColor", {cmd, 1, A(clear_rgba), 0xF}); },
     [](const op_hdr *h) {
       auto &p = pl<p_clear_color>(h);
       return p.index == 1 && p.mask == 0xF && memcmp(p.rgba, clear_rgba, 16) == 0;
     },
     "CLEAR_COLOR payload"},
    {OP_CLEAR_DS, [](u64 cmd) { call("qgxCommandBufferClearDepthStencil", {cmd, 0x101, 0x80, 0xFF}, {0.75f}); },
     [](const op_hdr *h) {
       // The depth mask is passed as 0x101 and must be stored as 1. The flag rows below test the
       // same reduction to 0 or 1: depth clamp takes 0x7 and expects 1, while rasterizer discard
       // takes 0x100 and expects 0, so only the low byte may count. The depth value travels in the
       // second argument list, which holds the floats.
       auto &p = pl<p_clear_ds>(h);
       return p.depth == 0.75f && p.depth_mask == 1 && p.stencil == 0x80 && p.stencil_mask == 0xFF;
     },
     "CLEAR_DS payload"},
    {OP_VIEWPORTS, [](u64 cmd) { call("qgxCommandBufferSetViewports", {cmd, 0, 2, A(viewports)}); },
     [](const op_hdr *h) {
       // The op is 400 bytes long although two viewports were passed, so it has room for unused
       // slots. These must read as zero, as must the values after the first four of a used slot;
       // v[2][2] and v[0][4] sample one of each.
       auto &p = pl<p_viewports>(h);
       return h->size == 400 && p.first == 0 && p.n == 2 && memcmp(p.v[0], viewports[0], 16) == 0 &&
              memcmp(p.v[1], viewports[1], 16) == 0 && p.v[0][4] == 0 && p.v[2][2] == 0;
     },
     "VIEWPORTS payload (SetViewports)"},
    {OP_VIEWPORTS, [](u64 cmd) { call("qgxCommandBufferSetViewport", {cmd, 0, 0, 1920, 1080}); },
     [](const op_hdr *h) {
       // The single form takes integers and must store floats, in the same op as the array form
       // with first 0 and a count of 1. The refusal row after it asks for viewports 10 to 16, and
       // 10 + 7 = 17 is one more than the limit.
       auto &p = pl<p_viewports>(h);
       return p.first == 0 && p.n == 1 && p.v[0][2] == 1920.0f && p.v[0][3] == 1080.0f;
     },
     "VIEWPORTS payload (SetViewport)"},
    {OP_END, [](u64 cmd) { call("qgxCommandBufferSetViewports", {cmd, 10, 7, A(viewports)}); }, nullptr,
     "SetViewports past 16 records nothing"},
    {OP_SCISSOR, [](u64 cmd) { call("qgxCommandBufferSetScissor", {cmd, 8, 16, 320, 240}); },
     [](const op_hdr *h) {
       auto &p = pl<p_scissor>(h);
       return p.x == 8 && p.y == 16 && p.w == 320 && p.h == 240;
     },
     "SCISSOR payload (SetScissor)"},
    {OP_SCISSOR, [](u64 cmd) { call("qgxCommandBufferSetScissors", {cmd, 0, 2, A(scissors)}); },
     [](const op_hdr *h) {
       // The payload holds one rectangle and no count, unlike the viewport op.
       auto &p = pl<p_scissor>(h);
       return p.x == 0 && p.y == 0 && p.w == 640 && p.h == 360;
     },
     "SCISSOR payload (SetScissors)"},
    {OP_DEPTH_RANGE, [](u64 cmd) { call("qgxCommandBufferSetDepthRange", {cmd}, {0.25f, 0.5f}); },
     [](const op_hdr *h) { return pl<p_depth_range>(h).n == 0.25f && pl<p_depth_range>(h).f == 0.5f; },
     "DEPTH_RANGE payload (SetDepthRange)"},
    {OP_DEPTH_RANGE, [](u64 cmd) { call("qgxCommandBufferSetDepthRanges", {cmd, 0, 1, A(ranges)}); },
     [](const op_hdr *h) { return pl<p_depth_range>(h).n == 0.0f && pl<p_depth_range>(h).f == 1.0f; },
     "DEPTH_RANGE payload (SetDepthRanges)"},
    {OP_DEPTH_CLAMP, [](u64 cmd) { call("qgxCommandBufferSetDepthClamp", {cmd, 0x7}); },
     [](const op_hdr *h) { return pl<p_flag>(h).value == 1; }, "DEPTH_CLAMP payload"},
    {OP_RENDER_ENABLE, [](u64 cmd) { call("qgxCommandBufferSetRenderEnable", {cmd, 1}); },
     [](const op_hdr *h) { return pl<p_flag>(h).value == 1; }, "RENDER_ENABLE payload"},
    {OP_RASTER_DISCARD, [](u64 cmd) { call("qgxCommandBufferSetRasterizerDiscard", {cmd, 0x100}); },
     [](const op_hdr *h) { return pl<p_flag>(h).value == 0; }, "RASTER_DISCARD payload"},
    {OP_PRIM_RESTART, [](u64 cmd) { call("qgxCommandBufferSetPrimitiveRestart", {cmd, 1, 0xFFFF}); },
     [](const op_hdr *h) { return pl<p_prim_restart>(h).enable == 1 && pl<p_prim_restart>(h).index == 0xFFFF; },
     "PRIM_RESTART payload"},
    {OP_RENDER_COND, [](u64 cmd) { call("qgxCommandBufferSetRenderEnableConditional", {cmd, 1, A(O.pmem) + 0x100}); },
     [](const op_hdr *h) {
       // The padding is tested too, so the op may not carry leftover bytes between the mode and
       // the address.
       auto &p = pl<p_render_cond>(h);
       return p.mode == 1 && p.pad == 0 && p.addr == A(O.pmem) + 0x100;
     },
     "RENDER_COND payload"},
    {OP_STENCIL, [](u64 cmd) { call("qgxCommandBufferSetStencilRef", {cmd, 3, 0x42}); },
     [](const op_hdr *h) {
       // This op has fields for three stencil values, but the call sets only the reference. The
       // other two must be zero, and which tells the reader of the op which value is meant.
       auto &p = pl<p_stencil>(h);
       return p.face == 3 && p.ref == 0x42 && p.mask == 0 && p.value_mask == 0 && p.which == 2;
     },
     "STENCIL payload"},
    {OP_POLY_OFFSET, [](u64 cmd) { call("qgxCommandBufferSetPolygonOffsetClamp", {cmd}, {1.0f, 2.0f, 0.5f}); },
     [](const op_hdr *h) {
       auto &p = pl<p_poly_offset>(h);
       return p.factor == 1.0f && p.units == 2.0f && p.clamp == 0.5f;
     },
     "POLY_OFFSET payload"},
    {OP_BLEND_COLOR, [](u64 cmd) { call("qgxCommandBufferSetBlendColor", {cmd, A(blend_rgba)}); },
     [](const op_hdr *h) { return memcmp(pl<p_blend_color>(h).rgba, blend_rgba, 16) == 0; }, "BLEND_COLOR payload"},
    {OP_ALPHA_REF, [](u64 cmd) { call("qgxCommandBufferSetAlphaRef", {cmd}, {0.5f}); },
     [](const op_hdr *h) { return pl<p_alpha_ref>(h).ref == 0.5f; }, "ALPHA_REF payload"},
    {OP_BIND_PROGRAM, [](u64 cmd) { call("qgxCommandBufferBindProgram", {cmd, 0xABC000, 0x11}); },
     [](const op_hdr *h) { return pl<p_bind_program>(h).prog == 0xABC000 && pl<p_bind_program>(h).stages == 0x11; },
     "BIND_PROGRAM payload"},
    {OP_BIND_STATE, [](u64 cmd) { call("qgxCommandBufferBindDepthStencilState", {cmd, A(&ds_state)}); },
     [](const op_hdr *h) {
       // bytes is a plain byte area with no promise of alignment, so the word is copied out and
       // not read through a cast pointer. The state is 8 bytes long, and byte 8 being zero shows
       // that the area after it was cleared.
       auto &p = pl<p_bind_state>(h);
       u64 w;
       memcpy(&w, p.bytes, 8);
       return p.kind == 5 && w == ds_st::kDefault && p.bytes[8] == 0;
     },
     "BIND_STATE payload"},
    {OP_BIND_VATTR, [](u64 cmd) { call("qgxCommandBufferBindVertexAttribState", {cmd, 2, A(attribs)}); },
     [](const op_hdr *h) {
       // The length follows the count: 16 bytes before the entries plus 2 * 4 gives 24. The call
       // has no argument for a first slot, so first must be 0.
       auto &p = pl<p_bind_vattr>(h);
       return h->size == 24 && p.first == 0 && p.n == 2 && memcmp(p.st, attribs, 8) == 0;
     },
     "BIND_VATTR payload"},
    {OP_BIND_VSTREAM, [](u64 cmd) { call("qgxCommandBufferBindVertexStreamState", {cmd, 3, A(streams)}); },
     [](const op_hdr *h) {
       // Same layout rule with 8-byte entries: 16 + 3 * 8 = 40 bytes.
       auto &p = pl<p_bind_vstream>(h);
       return h->size == 40 && p.first == 0 && p.n == 3 && memcmp(p.st, streams, 24) == 0;
     },
     "BIND_VSTREAM payload"},
};

// Checked by record_all before any row of this table records. A single name without an
// implementation drops the table as a whole, which keeps the expected op list in step with what
// was really recorded; the null ends the list.
const char *const needs[] = {"qgxCommandBufferSetRenderTargets",
                             "qgxCommandBufferClearColor",
                             "qgxCommandBufferClearDepthStencil",
                             "qgxCommandBufferSetViewports",
                             "qgxCommandBufferSetViewport",
                             "qgxCommandBufferSetScissor",
                             "qgxCommandBufferSetScissors",
                             "qgxCommandBufferSetDepthRange",
                             "qgxCommandBufferSetDepthRanges",
                             "qgxCommandBufferSetDepthClamp",
                             "qgxCommandBufferSetRenderEnable",
                             "qgxCommandBufferSetRasterizerDiscard",
                             "qgxCommandBufferSetPrimitiveRestart",
                             "qgxCommandBufferSetRenderEnableConditional",
                             "qgxCommandBufferSetStencilRef",
                             "qgxCommandBufferSetPolygonOffsetClamp",
                             "qgxCommandBufferSetBlendColor",
                             "qgxCommandBufferSetAlphaRef",
                             "qgxCommandBufferBindProgram",
                             "qgxCommandBufferBindDepthStencilState",
                             "qgxCommandBufferBindVertexAttribState",
                             "qgxCommandBufferBindVertexStreamState",
                             nullptr};

}  // namespace

// rec_tables places this table after rec_core and before rec_draw, so its ops sit between theirs
// in the one shared recording.
const RecTable rec_state = {"render targets, viewports and state", rows, sizeof rows / sizeof rows[0], needs};

}  // namespace qprobe
