// --probe-qgx recording rows of the bind, draw, dispatch, copy and texture-clear entries. Every
// address points into the probe's CPU-visible pool and the textures are the probe's own, so a
// back end that replays the recording touches nothing else.
#include <cstring>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "probes/qgx_probe_int.h"
#include "probes/qgx_probe_record.h"

namespace qprobe {
namespace {

// Returns a reference straight into the recorded stream, with no copy and no test that T fits the
// op. The pairing is kept by parse_all, which compares the op kind with the row's before it calls
// the row's check, so T must be the payload type of the op the row names.
template <typename T>
const T &pl(const op_hdr *h) {
  return *(const T *)qgx_op_payload(h);
}

// Storage the records name: buffers at 0x3000 and up in the pool, never written by the rows.
u64 pm(u64 off) { return A(O.pmem) + off; }

// Three different values, so the bytewise compare in handles_are also notices handles that were
// stored in the wrong order. A check can expect at most three of them.
const u64 handles[3] = {0x100001, 0x100002, 0x100003};
// Both range arrays are filled inside the record steps, because pm() needs the address held in O,
// which is read at run time and not while the tables are being initialised.
QGXbufferRange vbufs[2];
QGXbufferRange ubos[2];
// The two regions differ only in their first value, 0 against 8, which is enough to show a source
// and a destination region that changed places in a copy.
const QGXcopyRegion region = {0, 0, 0, 8, 8, 1}, region2 = {8, 0, 0, 8, 8, 1};
// Four different values per colour, so a swapped channel fails the 16-byte compare in the clear
// rows.
const float colour[4] = {0.5f, 0.25f, 1.0f, 0.0f};
const u32 ucolour[4] = {1, 2, 3, 4};

// Looks the record up at each call, so a check compares against the object as it is at parse time.
const tex_t *tex1() { return O.tex1.rec<tex_t>(); }
const tex_t *tex2() { return O.tex2.rec<tex_t>(); }
// A pinned texture: a stable copy of the object's record, not the object itself.
bool pinned(const tex_t *pin, const tex_t *obj) {
  // The null test comes first because the later terms read through pin. The address must differ
  // from the object's own, which rejects a record that merely points at the live object; the equal
  // serial and width then tie the copy to the right texture.
  return pin && pin != obj && pin->serial == obj->serial && pin->d.width == obj->d.width;
}
// Shared check of the texture, image and sampler binds. The op must be exactly as long as its
// handles require: 32 + 8 * 3 = 56 bytes for three handles and 40 for one. src is 0 for the plain
// binds and the address of the caller's array for the deferred one.
bool handles_are(const op_hdr *h, i32 stage, i32 first, i32 n, u64 src) {
  // The count is compared before the memcmp runs, so the compare covers n handles that the op
  // itself claims to hold.
  const auto &p = pl<p_bind_handles>(h);
  return p.stage == stage && p.first == first && p.n == n && p.src == src &&
         memcmp(p.h, handles, sizeof(u64) * (size_t)n) == 0 && h->size == 32 + 8 * (u32)n;
}
// Compares whole regions as bytes. want is a const reference, so a row can pass a braced list such
// as the one in the Downsample check.
bool region_is(const QGXcopyRegion &r, const QGXcopyRegion &want) { return memcmp(&r, &want, sizeof r) == 0; }

// The order of the rows is the order of recording, and parse_all expects the ops back in that
// order. A row with OP_END must add nothing: it has no check, parse_all steps over it, and an op
// it did leave behind turns up where the next row's op is expected. Keep such a row in front of
// one with a different op kind, as here, so that the stray op is caught by its kind alone.
const RecRow rows[] = {
    {OP_BIND_VBUF,
     [](u64 cmd) {
       vbufs[0] = {pm(0x3000), 0x100};
       vbufs[1] = {pm(0x3100), 0x80};
       call("qgxCommandBufferBindVertexBuffers", {cmd, 1, 2, A(vbufs)});
     },
     [](const op_hdr *h) {
       // The call starts at slot 1 with two buffers. Testing the address of the first range and
       // the size of the second shows that both entries were carried over at the right stride.
       const auto &p = pl<p_bind_vbuf>(h);
       return p.first == 1 && p.n == 2 && p.r[0].address == pm(0x3000) && p.r[1].size == 0x80 && h->size == 48;
     },
     "BIND_VBUF payload"},
    {OP_BIND_UBO, [](u64 cmd) { call("qgxCommandBufferBindUniformBuffer", {cmd, 1, 17, pm(0x3200), 0x100}); },
     [](const op_hdr *h) {
       // Index 17 is the last one accepted. The refusal row further down repeats this call with 18
       // to pin the other side of the limit.
       const auto &p = pl<p_bind_buf>(h);
       return p.stage == 1 && p.index == 17 && p.addr == pm(0x3200) && p.size == 0x100;
     },
     "BIND_UBO payload"},
    {OP_BIND_SSBO,
     [](u64 cmd) {
       // One call with two ranges must give two ops, each holding a single buffer. Storage and
       // uniform binds share the p_bind_buf layout, so the ops differ by kind and not by payload
       // type.
       ubos[0] = {pm(0x3300), 0x40};
       ubos[1] = {pm(0x3400), 0x40};
       call("qgxCommandBufferBindStorageBuffers", {cmd, 5, 14, 2, A(ubos)});
     },
     [](const op_hdr *h) {
       const auto &p = pl<p_bind_buf>(h);
       return p.stage == 5 && p.index == 14 && p.addr == pm(0x3300) && p.size == 0x40;
     },
     "BIND_SSBO payload (first of two)"},
    {OP_BIND_SSBO, [](u64) {},
     [](const op_hdr *h) {
       // The record step of this row is empty because the call in the row above already produced
       // this op. The row exists to keep the expected ops in step: the second range lands at index
       // 14 + 1 = 15 with the address from ubos[1].
       const auto &p = pl<p_bind_buf>(h);
       return p.stage == 5 && p.index == 15 && p.addr == pm(0x3400);
     },
     "BIND_SSBO payload (second of two)"},
    // Out of the stage's table: refused, nothing recorded.
    {OP_END, [](u64 cmd) { call("qgxCommandBufferBindUniformBuffer", {cmd, 1, 18, pm(0x3200), 0x100}); }, nullptr,
     "a uniform buffer past slot 17 is refused"},
    {OP_BIND_TEX, [](u64 cmd) { call("qgxCommandBufferBindTexture", {cmd, 1, 3, handles[0]}); },
     [](const op_hdr *h) { return handles_are(h, 1, 3, 1, 0); }, "BIND_TEX payload (BindTexture)"},
    {OP_BIND_TEX, [](u64 cmd) { call("qgxCommandBufferBindTexturesDeferred", {cmd, 1, 4, 3, A(handles)}); },
     [](const op_hdr *h) { return handles_are(h, 1, 4, 3, A(handles)); }, "BIND_TEX payload (deferred array)"},
    {OP_END, [](u64 cmd) { call("qgxCommandBufferBindTextures", {cmd, 1, 0, 33, A(handles)}); }, nullptr,
     "33 handles are refused"},
    {OP_BIND_IMG, [](u64 cmd) { call("qgxCommandBufferBindImages", {cmd, 5, 29, 3, A(handles)}); },
     [](const op_hdr *h) { return handles_are(h, 5, 29, 3, 0); }, "BIND_IMG payload"},
    {OP_BIND_SAMP, [](u64 cmd) { call("qgxCommandBufferBindSeparateSamplers", {cmd, 1, 0, 2, A(handles)}); },
     [](const op_hdr *h) { return handles_are(h, 1, 0, 2, 0); }, "BIND_SAMP payload"},
    {OP_SET_TEX_POOL, [](u64 cmd) { call("qgxCommandBufferSetTexturePool", {cmd, O.tp.a()}); },
     [](const op_hdr *h) { return pl<p_set_pool>(h).pool == O.tp.a(); }, "SET_TEX_POOL payload"},
    {OP_SET_SAMP_POOL, [](u64 cmd) { call("qgxCommandBufferSetSamplerPool", {cmd, O.sp.a()}); },
     [](const op_hdr *h) { return pl<p_set_pool>(h).pool == O.sp.a(); }, "SET_SAMP_POOL payload"},
    {OP_DRAW, [](u64 cmd) { call("qgxCommandBufferDrawArraysInstanced", {cmd, 4, 3, 6, 1, 2}); },
     [](const op_hdr *h) {
       // The call passes the base instance before the instance count, so 1 and 2 here would come
       // out swapped if the entry mixed them up.
       const auto &p = pl<p_draw>(h);
       return p.prim == 4 && p.first == 3 && p.count == 6 && p.base_instance == 1 && p.instances == 2;
     },
     "DRAW payload (instanced)"},
    {OP_END, [](u64 cmd) { call("qgxCommandBufferDrawArraysInstanced", {cmd, 4, 3, 6, 1, 0}); }, nullptr,
     "a draw of no instances records nothing"},
    {OP_DRAW_IDX, [](u64 cmd) { call("qgxCommandBufferDrawElementsInstanced", {cmd, 4, 1, 12, pm(0x3500), 2, 3, 4}); },
     [](const op_hdr *h) {
       // Base vertex, base instance and instance count are 2, 3 and 4, which keeps three
       // neighbouring integers apart. The index buffer is the fifth argument of the call but is
       // compared last.
       const auto &p = pl<p_draw_idx>(h);
       return p.prim == 4 && p.itype == 1 && p.count == 12 && p.base_vertex == 2 && p.base_instance == 3 &&
              p.instances == 4 && p.ibuf == pm(0x3500);
     },
     "DRAW_IDX payload"},
    {OP_DRAW_IDX_IND,
     [](u64 cmd) {
       call("qgxCommandBufferMultiDrawElementsIndirectCount", {cmd, 4, 1, pm(0x3500), pm(0x3600), pm(0x3700), 8, 20});
     },
     [](const op_hdr *h) {
       // count is an address here, pm(0x3700), and not a number of draws; the plain numbers are
       // max and stride. snapped must still be false in a fresh recording.
       const auto &p = pl<p_draw_idx_ind>(h);
       return p.prim == 4 && p.itype == 1 && p.ibuf == pm(0x3500) && p.ind == pm(0x3600) && p.count == pm(0x3700) &&
              p.max == 8 && p.stride == 20 && !p.snapped;
     },
     "DRAW_IDX_IND payload"},
    {OP_DRAW_MESH, [](u64 cmd) { call("qgxCommandBufferDrawMeshTasks", {cmd, 2, 5}); },
     [](const op_hdr *h) { return pl<p_draw_mesh>(h).first == 2 && pl<p_draw_mesh>(h).count == 5; },
     "DRAW_MESH payload"},
    {OP_DISPATCH, [](u64 cmd) { call("qgxCommandBufferDispatchCompute", {cmd, 4, 2, 1}); },
     [](const op_hdr *h) {
       const auto &p = pl<p_dispatch>(h);
       return p.x == 4 && p.y == 2 && p.z == 1;
     },
     "DISPATCH payload"},
    {OP_DISPATCH_IND, [](u64 cmd) { call("qgxCommandBufferDispatchComputeIndirect", {cmd, pm(0x3800)}); },
     [](const op_hdr *h) { return pl<p_dispatch_ind>(h).ind == pm(0x3800); }, "DISPATCH_IND payload"},
    {OP_BARRIER, [](u64 cmd) { call("qgxCommandBufferBarrier", {cmd, 6}); },
     [](const op_hdr *h) { return pl<p_barrier>(h).bits == 6; }, "BARRIER payload (after a dispatch)"},
    {OP_COPY_STRIDE, [](u64 cmd) { call("qgxCommandBufferSetCopyRowStride", {cmd, 256}); },
     [](const op_hdr *h) { return pl<p_copy_stride>(h).stride == 256; }, "COPY_STRIDE payload"},
    {OP_COPY_B2T,
     [](u64 cmd) { call("qgxCommandBufferCopyBufferToTexture", {cmd, pm(0x4000), O.tex1.a(), O.view.a(), A(&region), 0}); },
     [](const op_hdr *h) {
       // A view was passed, so has_view must be 1; the opposite copy below passes 0 and expects it
       // clear.
       const auto &p = pl<p_copy_b2t>(h);
       return p.src == pm(0x4000) && pinned(p.tex, tex1()) && p.has_view == 1 && region_is(p.r, region) && p.flags == 0;
     },
     "COPY_B2T payload"},
    {OP_COPY_T2B,
     [](u64 cmd) { call("qgxCommandBufferCopyTextureToBuffer", {cmd, O.tex1.a(), 0, A(&region2), pm(0x5000), 8}); },
     [](const op_hdr *h) {
       // This direction reuses the p_copy_b2t layout, so src holds the buffer address even though
       // the buffer is the destination of the copy.
       const auto &p = pl<p_copy_b2t>(h);
       return p.src == pm(0x5000) && pinned(p.tex, tex1()) && !p.has_view && region_is(p.r, region2) && p.flags == 8;
     },
     "COPY_T2B payload"},
    {OP_COPY_T2T,
     [](u64 cmd) {
       call("qgxCommandBufferCopyTextureToTexture",
            {cmd, O.tex1.a(), 0, A(&region), O.tex2.a(), 0, A(&region2), QGX_COPY_FLAGS_MIRROR_Y_BIT});
     },
     [](const op_hdr *h) {
       // Source and destination are checked as separate pairs of texture and region, so exchanging
       // either pair fails.
       const auto &p = pl<p_copy_t2t>(h);
       return pinned(p.src, tex1()) && pinned(p.dst, tex2()) && region_is(p.sr, region) && region_is(p.dr, region2) &&
              p.flags == QGX_COPY_FLAGS_MIRROR_Y_BIT;
     },
     "COPY_T2T payload"},
    {OP_COPY_T2T, [](u64 cmd) { call("qgxCommandBufferDownsample", {cmd, O.tex1.a(), O.tex2.a()}); },
     [](const op_hdr *h) {
       // Downsample has no op of its own and is expected as a linear-filtered copy without views.
       // The call passes no regions, so the extents must come from the textures: 40 by 128 for
       // tex1 and 160 by 160 for tex2. Change these numbers together with the size of those
       // textures.
       const auto &p = pl<p_copy_t2t>(h);
       return pinned(p.src, tex1()) && pinned(p.dst, tex2()) && region_is(p.sr, {0, 0, 0, 40, 128, 1}) &&
              region_is(p.dr, {0, 0, 0, 160, 160, 1}) && !p.has_sv && !p.has_dv &&
              p.flags == QGX_COPY_FLAGS_LINEAR_FILTER_BIT;
     },
     "COPY_T2T payload (Downsample)"},
    {OP_CLEAR_TEX,
     [](u64 cmd) { call("qgxCommandBufferClearTexture", {cmd, O.tex1.a(), O.view.a(), A(&region), A(colour), 0xF}); },
     [](const op_hdr *h) {
       const auto &p = pl<p_clear_tex>(h);
       return pinned(p.tex, tex1()) && p.has_view && !p.is_uint && region_is(p.r, region) && p.mask == 0xF &&
              memcmp(p.c, colour, 16) == 0;
     },
     "CLEAR_TEX payload"},
    {OP_CLEAR_TEX,
     [](u64 cmd) { call("qgxCommandBufferClearTextureui", {cmd, O.tex1.a(), 0, A(&region2), A(ucolour), 0x3}); },
     [](const op_hdr *h) {
       // Float and unsigned clears share one op and are told apart by is_uint. The colour is
       // compared as 16 raw bytes in both rows, so a conversion between the two forms would fail.
       const auto &p = pl<p_clear_tex>(h);
       return pinned(p.tex, tex1()) && !p.has_view && p.is_uint == 1 && p.mask == 3 && memcmp(p.c, ucolour, 16) == 0;
     },
     "CLEAR_TEX payload (unsigned)"},
};

// record_all goes through this list before the first row runs and leaves out the whole table if
// one entry has no implementation. A row that calls a new entry needs its name added here, before
// the null that ends the list.
const char *const needs[] = {"qgxCommandBufferBindVertexBuffers",
                             "qgxCommandBufferBindUniformBuffer",
                             "qgxCommandBufferBindStorageBuffers",
                             "qgxCommandBufferBindTexture",
                             "qgxCommandBufferBindTextures",
                             "qgxCommandBufferBindTexturesDeferred",
                             "qgxCommandBufferBindImages",
                             "qgxCommandBufferBindSeparateSamplers",
                             "qgxCommandBufferSetTexturePool",
                             "qgxCommandBufferSetSamplerPool",
                             "qgxCommandBufferDrawArraysInstanced",
                             "qgxCommandBufferDrawElementsInstanced",
                             "qgxCommandBufferMultiDrawElementsIndirectCount",
                             "qgxCommandBufferDrawMeshTasks",
                             "qgxCommandBufferDispatchCompute",
                             "qgxCommandBufferDispatchComputeIndirect",
                             "qgxCommandBufferBarrier",
                             "qgxCommandBufferSetCopyRowStride",
                             "qgxCommandBufferCopyBufferToTexture",
                             "qgxCommandBufferCopyTextureToBuffer",
                             "qgxCommandBufferCopyTextureToTexture",
                             "qgxCommandBufferDownsample",
                             "qgxCommandBufferClearTexture",
                             "qgxCommandBufferClearTextureui",
                             nullptr};

}  // namespace

// The name appears in the message about a missing entry, and the row count follows the array, so
// adding a row needs no other edit. A namespace-scope const is private to its file unless declared
// extern first, so rec_tables can only refer to this one through the header's declaration.
const RecTable rec_draw = {"binds, draws, dispatches and texture copies", rows, sizeof rows / sizeof rows[0], needs};

}  // namespace qprobe
