/*
 * Holds the op stream format to fixed numbers: how large each op's record is, what the record
 * writer puts in its bytes, how ops are named, and which streams the checker accepts or refuses.
 * The size table drives both the size test and the writer test, so a new op needs a row there and
 * a name in the name table. The stream tests build their input with the same writer, or with raw
 * headers where the writer could not produce the damage. They then run qgx_ops_check and compare
 * the fault it reports. The last test ties the copy prefix to the handle that follows it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_api_cmd.h"
#include "tests/gfx/ops/ops_stream.h"

namespace {

// ---- Record sizes ----

struct SizeCase {
  // An op may have several rows when its payload length varies, so that rounding is tried at
  // different lengths.
  u32 op;
  size_t payload;  // payload bytes as a writer computes them
  // The 8-byte header plus the payload, rounded up to a multiple of 8. For OP_UPDATE_UB, whose
  // fixed part is 16 bytes, 1 data byte gives 8 + 16 + 1 = 25, so 32; 8 data bytes fill 32
  // exactly, and a ninth makes it 40.
  u32 record;      // bytes of the record
};

// Every op's payload as its writer sizes it, and the record size that the readers expect.
const SizeCase kSizes[] = {
    {OP_END, 0, 8},
    {OP_BEGIN, 0, 8},
    {OP_JUMP, sizeof(p_jump), 16},
    {OP_CALL, sizeof(p_jump), 16},
    {OP_SIGNAL_EVENT, sizeof(p_signal_event), 24},
    {OP_REPORT_COUNTER, sizeof(p_report_counter), 24},
    {OP_COPY_B2B, sizeof(p_copy_b2b), 32},
    {OP_UPDATE_UB, sizeof(p_update_ub) + 1, 32},
    {OP_UPDATE_UB, sizeof(p_update_ub) + 8, 32},
    {OP_UPDATE_UB, sizeof(p_update_ub) + 9, 40},
    {OP_UPDATE_UB, sizeof(p_update_ub) + QGX_UPDATE_UB_MAX, QGX_UPDATE_UB_MAX + 24},
    {OP_SET_RT, sizeof(p_set_rt), 248},
    {OP_CLEAR_COLOR, sizeof(p_clear_color), 32},
    {OP_CLEAR_DS, sizeof(p_clear_ds), 24},
    {OP_VIEWPORTS, sizeof(p_viewports), 400},
    {OP_SCISSOR, sizeof(p_scissor), 24},
    {OP_DEPTH_RANGE, sizeof(p_depth_range), 16},
    {OP_BIND_PROGRAM, sizeof(p_bind_program), 24},
    {OP_BIND_STATE, sizeof(p_bind_state), 40},
    {OP_BIND_VATTR, offsetof(p_bind_vattr, st) + 0 * 4, 16},
    {OP_BIND_VATTR, offsetof(p_bind_vattr, st) + 3 * 4, 32},
    {OP_BIND_VATTR, offsetof(p_bind_vattr, st) + 16 * 4, 80},
    {OP_BIND_VSTREAM, offsetof(p_bind_vstream, st) + 5 * sizeof(vs_st), 16 + 40},
    {OP_BIND_VBUF, offsetof(p_bind_vbuf, r) + 3 * sizeof(QGXbufferRange), 16 + 48},
    {OP_BIND_UBO, sizeof(p_bind_buf), 32},
    {OP_BIND_SSBO, sizeof(p_bind_buf), 32},
    {OP_BIND_TEX, offsetof(p_bind_handles, h) + 1 * 8, 40},
    {OP_BIND_SAMP, offsetof(p_bind_handles, h) + 32 * 8, 32 + 256},
    {OP_BIND_IMG, offsetof(p_bind_handles, h) + 7 * 8, 32 + 56},
    {OP_STENCIL, sizeof(p_stencil), 32},
    {OP_POLY_OFFSET, sizeof(p_poly_offset), 24},
    {OP_DRAW, sizeof(p_draw), 32},
    {OP_DRAW_IDX, sizeof(p_draw_idx), 40},
    {OP_DISPATCH, sizeof(p_dispatch), 32},
    {OP_BARRIER, sizeof(p_barrier), 16},
    {OP_SET_TEX_POOL, sizeof(p_set_pool), 16},
    {OP_SET_SAMP_POOL, sizeof(p_set_pool), 16},
    {OP_COPY_B2T, sizeof(p_copy_b2t), 72},
    {OP_COPY_STRIDE, sizeof(p_copy_stride), 16},
    {OP_BLEND_COLOR, sizeof(p_blend_color), 24},
    {OP_COPY_T2B, sizeof(p_copy_b2t), 72},
    {OP_COPY_T2T, sizeof(p_copy_t2t), 112},
    {OP_RESET_COUNTER, sizeof(p_reset_counter), 16},
    {OP_CLEAR_TEX, sizeof(p_clear_tex), 80},
    {OP_DEPTH_CLAMP, sizeof(p_flag), 16},
    {OP_RENDER_ENABLE, sizeof(p_flag), 16},
    {OP_RASTER_DISCARD, sizeof(p_flag), 16},
    {OP_RENDER_COND, sizeof(p_render_cond), 24},
    {OP_PRIM_RESTART, sizeof(p_prim_restart), 16},
    {OP_DRAW_IDX_IND, sizeof(p_draw_idx_ind), 72},
    {OP_DISPATCH_IND, sizeof(p_dispatch_ind), 24},
    {OP_CLEAR_BUF, sizeof(p_clear_buf), 32},
    {OP_DRAW_MESH, sizeof(p_draw_mesh), 16},
    {OP_ALPHA_REF, sizeof(p_alpha_ref), 16},
    {OP_WAIT_EVENT, sizeof(p_wait_event), 24},
    {OP_QUEUE, sizeof(p_queue), 16},
    {OP_PUSH_CONST, sizeof(p_push_const) + 6, 32},    // offset 250, size 100: 6 bytes fit
    {OP_PUSH_CONST, sizeof(p_push_const) + 56, 80},   // offset 200, size 100: 56 bytes fit
    {OP_PUSH_CONST, sizeof(p_push_const) + 256, 280},
};

TEST(OpRecordSize, EveryOpsPayloadGivesItsRecordSize) {
  std::set<u32> seen;
  for (const SizeCase &c : kSizes) {
    EXPECT_EQ(qgx_op_record_size(c.payload), c.record) << qgx_op_name(c.op) << " payload " << c.payload;
    seen.insert(c.op);
  }
  // The set drops repeated ops, so the four OP_UPDATE_UB rows count once. An op added without a
  // row leaves the set one short and fails here.
  EXPECT_EQ(seen.size(), (size_t)OP_COUNT_) << "the table covers every op";
}

// ---- Writing a record ----

// A buffer of 0xAA bytes, so that every byte the writer did not zero stands out.
std::vector<u8> dirty(size_t n) { return std::vector<u8>(n, 0xAA); }

TEST(OpPut, ZeroesTheWholeRecordAndNothingBehindIt) {
  for (const SizeCase &c : kSizes) {
    if (c.record > 4096) continue;  // the 16 MiB update is covered by the size table
    // The 16 bytes behind the record are a guard: they must still be 0xAA after the write.
    std::vector<u8> buf = dirty(c.record + 16);
    void *pl = qgx_op_put(buf.data(), c.op, c.payload);
    op_hdr h;
    memcpy(&h, buf.data(), sizeof h);
    EXPECT_EQ(h.op, c.op);
    EXPECT_EQ(h.size, c.record);
    EXPECT_EQ(pl, buf.data() + 8);
    // Starts at 8 because the header was compared above. The dirty fill means a zero found here
    // was written by the writer and was not there before.
    for (size_t i = 8; i < c.record; ++i) ASSERT_EQ(buf[i], 0) << qgx_op_name(c.op) << " byte " << i;
    for (size_t i = c.record; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA) << qgx_op_name(c.op) << " wrote past its record at " << i;
    // Stepping to the next record uses the size stored in the header, so it must land on the first
    // guard byte.
    EXPECT_EQ(qgx_op_next((const op_hdr *)buf.data()), (const op_hdr *)(buf.data() + c.record));
  }
}

// Filled payloads keep zero in their alignment gaps and behind the payload.
TEST(OpPut, FillersStayZeroWhenFieldsAreSet) {
  std::vector<u8> buf = dirty(qgx_op_record_size(sizeof(p_set_rt)));
  p_set_rt *rt = (p_set_rt *)qgx_op_put(buf.data(), OP_SET_RT, sizeof(p_set_rt));
  rt->n = -1;
  memset(rt->color, 0xFF, sizeof rt->color);
  memset(rt->cview, 0xFF, sizeof rt->cview);
  memset(rt->has_cview, 0xFF, sizeof rt->has_cview);
  // Every bit is set so that the pointer's bytes differ from the zero filler. It is only stored,
  // never followed.
  rt->depth = (tex_t *)~(uintptr_t)0;
  memset(&rt->dview, 0xFF, sizeof rt->dview);
  rt->has_dview = 1;
  // n's gap before the pointers and everything behind has_dview.
  for (size_t i = 8 + 4; i < 8 + 8; ++i) EXPECT_EQ(buf[i], 0) << i;
  // Covers the struct's own tail padding as well as the bytes that round the record up to 8.
  for (size_t i = 8 + offsetof(p_set_rt, has_dview) + 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0) << i;

  // 8 + 16 + 3 = 27 bytes are used and the record is 32, which leaves bytes 27 to 31 as filler.
  std::vector<u8> ub = dirty(qgx_op_record_size(sizeof(p_update_ub) + 3));
  p_update_ub *u = (p_update_ub *)qgx_op_put(ub.data(), OP_UPDATE_UB, sizeof(p_update_ub) + 3);
  u->size = 3;
  memset(u->data, 0x5A, 3);
  ASSERT_EQ(ub.size(), 32u);
  for (size_t i = 8 + 16 + 3; i < ub.size(); ++i) EXPECT_EQ(ub[i], 0) << i;
}

// ---- Names ----

const char *const kNames[] = {
    "END",          "JUMP",          "BEGIN",        "CALL",         "SIGNAL_EVENT",  "REPORT_COUNTER", "COPY_B2B",
    "UPDATE_UB",    "SET_RT",        "CLEAR_COLOR",  "CLEAR_DS",     "VIEWPORTS",     "SCISSOR",        "DEPTH_RANGE",
    "BIND_PROGRAM", "BIND_STATE",    "BIND_VATTR",   "BIND_VSTREAM", "BIND_VBUF",     "BIND_UBO",       "BIND_SSBO",
    "BIND_TEX",     "BIND_SAMP",     "STENCIL",      "POLY_OFFSET",  "DRAW",          "DRAW_IDX",       "DISPATCH",
    "BARRIER",      "SET_TEX_POOL",  "SET_SAMP_POOL", "COPY_B2T",    "COPY_STRIDE",   "BLEND_COLOR",    "COPY_T2B",
    "BIND_IMG",     "COPY_T2T",      "RESET_COUNTER", "CLEAR_TEX",   "DEPTH_CLAMP",   "RENDER_ENABLE",  "RASTER_DISCARD",
    "RENDER_COND",  "PRIM_RESTART",  "DRAW_IDX_IND", "DISPATCH_IND", "CLEAR_BUF",     "DRAW_MESH",      "ALPHA_REF",
    "WAIT_EVENT",   "QUEUE",         "PUSH_CONST",
};
// The table is indexed by op code, so its length must match before the loop below may read it. The
// order is checked only at run time, by the name comparison.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == OP_COUNT_);

TEST(OpName, EveryCodeHasItsNameAndOthersAreQuestionMarks) {
  for (u32 op = 0; op < OP_COUNT_; ++op) EXPECT_STREQ(qgx_op_name(op), kNames[op]) << op;
  EXPECT_STREQ(qgx_op_name(OP_DRAW_IDX_IND), "DRAW_IDX_IND");
  // 52 is the first code past the table. The values with the top bit set would turn negative in a
  // signed bounds check and slip under the limit.
  for (u32 op : {52u, 53u, 255u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_STREQ(qgx_op_name(op), "?") << op;
}

// ---- Checking streams ----

// Builds streams with the record writer.
struct Stream : OpsStream {
  // A raw header with any op and size, and `body` bytes behind it.
  void raw(u32 op, u32 size, size_t body) {
    op_hdr h{op, size};
    const u8 *p = (const u8 *)&h;
    b.insert(b.end(), p, p + sizeof h);
    b.resize(b.size() + body);
  }
};

// BEGIN, a draw, a push of 5 bytes, an index bind of 3 handles, END.
Stream recording() {
  // The records start at 0, 8, 40, 72 and 128, and the stream is 136 bytes long. The damaged
  // streams below rely on these offsets.
  Stream s;
  s.rec(OP_BEGIN, 0);
  // Fill each payload before the next call to rec: appending can move the vector's storage, which
  // leaves earlier payload pointers dangling.
  p_draw *d = (p_draw *)s.rec(OP_DRAW, sizeof(p_draw));
  d->count = 3;
  d->instances = 1;
  p_push_const *pc = (p_push_const *)s.rec(OP_PUSH_CONST, sizeof(p_push_const) + 5);
  pc->size = 5;
  p_bind_handles *bh = (p_bind_handles *)s.rec(OP_BIND_TEX, offsetof(p_bind_handles, h) + 3 * 8);
  bh->n = 3;
  s.rec(OP_END, 0);
  return s;
}

TEST(OpsCheck, AcceptsWellFormedStreamsAndTheWalkEndsAtTheirEnd) {
  Stream empty;
  empty.rec(OP_BEGIN, 0);
  empty.rec(OP_END, 0);
  Stream queued;
  queued.rec(OP_BEGIN, 0);
  ((p_queue *)queued.rec(OP_QUEUE, sizeof(p_queue)))->id = 0x1234;
  queued.rec(OP_DRAW_MESH, sizeof(p_draw_mesh));
  ((p_queue *)queued.rec(OP_QUEUE, sizeof(p_queue)))->id = 0x5678;
  queued.rec(OP_END, 0);
  struct Good {
    const char *name;
    Stream s;
    unsigned flags;
    int records;
  } good[] = {{"empty recording", empty, 0, 2}, {"recording", recording(), 0, 5}, {"queue order", queued, QGX_OPS_QUEUE_ORDER, 5}};
  for (Good &g : good) {
    // Preset to an error and odd values, so the check of f.err below proves that success is
    // written too and not just left alone.
    QgxOpsFault f{QGX_OPS_NO_END, 99, 99, 99};
    EXPECT_EQ(qgx_ops_check(g.s.b.data(), g.s.b.size(), g.flags, &f), QGX_OPS_OK) << g.name << ": " << qgx_ops_err_text(f.err);
    EXPECT_EQ(f.err, QGX_OPS_OK);
    // Walking the checked stream by its sizes meets END as the last record.
    const op_hdr *h = (const op_hdr *)g.s.b.data();
    // Counts the first record, BEGIN, which the loop steps away from before it adds.
    int n = 1;
    while (h->op != OP_END) {
      h = qgx_op_next(h);
      ++n;
    }
    EXPECT_EQ(n, g.records) << g.name;
    EXPECT_EQ((const u8 *)qgx_op_next(h), g.s.b.data() + g.s.b.size()) << g.name;
  }
}

// A damaged stream, the fault expected and the offset of the record that has it.
struct Damaged {
  const char *name;
  Stream s;
  unsigned flags;
  // The first fault the checker should meet; some streams have more than one, which pins the order
  // of its tests.
  QgxOpsErr err;
  size_t off;
  // As read from the faulty record's header, or both 0 when no whole header was there to read.
  u32 op, size;
};

std::vector<Damaged> damaged() {
  std::vector<Damaged> v;
  // Takes the stream by value, so the caller can go on using or reassigning s. The flags come last
  // here to have a default, but sit third in the struct.
  auto add = [&](const char *name, Stream s, QgxOpsErr err, size_t off, u32 op, u32 size, unsigned flags = 0) {
    v.push_back({name, std::move(s), flags, err, off, op, size});
  };
  Stream s;
  // With nothing to read, the missing BEGIN is reported rather than the missing END.
  add("empty buffer", s, QGX_OPS_NO_BEGIN, 0, 0, 0);

  s = recording();
  s.b.resize(s.b.size() - 8);
  add("END missing", s, QGX_OPS_NO_END, s.b.size(), 0, 0);

  s = recording();
  // Four bytes of END remain at offset 128. They would hold its op, yet op and size are reported
  // as 0 because the header is incomplete.
  s.b.resize(s.b.size() - 4);
  add("END header cut off", s, QGX_OPS_SHORT_HEADER, s.b.size() - 4, 0, 0);

  s = recording();
  s.b.resize(8 + 32 + 16);  // BEGIN, DRAW, half of the 32-byte push record
  add("record cut off", s, QGX_OPS_PAST_END, 40, OP_PUSH_CONST, 32);

  // A size of 0 would keep a walk on the same record forever. Size 4 is not a multiple of 8
  // either, so this row also fixes that the minimum is tested before the alignment.
  for (u32 size : {0u, 4u}) {
    s = Stream();
    s.rec(OP_BEGIN, 0);
    s.raw(OP_DRAW, size, 24);
    s.rec(OP_END, 0);
    add(size ? "size 4" : "size 0", s, QGX_OPS_SIZE_SMALL, 8, OP_DRAW, size);
  }

  s = Stream();
  s.rec(OP_BEGIN, 0);
  // 8 + 28 bytes are really there, so the size is true and only its alignment is wrong.
  s.raw(OP_DRAW, 36, 28);
  s.rec(OP_END, 0);
  add("size not a multiple of 8", s, QGX_OPS_SIZE_ALIGN, 8, OP_DRAW, 36);

  s = Stream();
  s.rec(OP_BEGIN, 0);
  s.raw(OP_DRAW, 0x7FFFFFF8u, 24);
  s.rec(OP_END, 0);
  add("size past the end", s, QGX_OPS_PAST_END, 8, OP_DRAW, 0x7FFFFFF8u);

  s = Stream();
  s.rec(OP_BEGIN, 0);
  // In 32 bits, offset 8 plus this size wraps to 0 and would look in range. The op is unknown as
  // well, so the bounds must be tested before the op code.
  s.raw(0xFFFFFFF8u, 0xFFFFFFF8u, 0);  // both fields at their largest multiple of 8
  add("size near 4 GiB", s, QGX_OPS_PAST_END, 8, 0xFFFFFFF8u, 0xFFFFFFF8u);

  for (u32 op : {52u, 0xFFFFFFFFu}) {
    s = Stream();
    s.rec(OP_BEGIN, 0);
    s.raw(op, 16, 8);
    s.rec(OP_END, 0);
    add("unknown op code", s, QGX_OPS_BAD_OP, 8, op, 16);
  }

  s = Stream();
  s.rec(OP_DRAW, sizeof(p_draw));
  s.rec(OP_END, 0);
  add("BEGIN not first", s, QGX_OPS_NO_BEGIN, 0, OP_DRAW, 32);

  s = Stream();
  s.rec(OP_END, 0);
  add("END alone", s, QGX_OPS_NO_BEGIN, 0, OP_END, 8);

  s = recording();
  s.b.insert(s.b.begin() + 8, s.b.begin(), s.b.begin() + 8);
  add("second BEGIN", s, QGX_OPS_MISPLACED, 8, OP_BEGIN, 8);

  // Both records are well formed and in bounds; the op alone gets them refused.
  for (u32 op : {OP_JUMP, OP_CALL}) {
    s = Stream();
    s.rec(OP_BEGIN, 0);
    s.rec(op, sizeof(p_jump));
    s.rec(OP_END, 0);
    add("JUMP or CALL", s, QGX_OPS_RESERVED, 8, op, 16);
  }

  s = Stream();
  s.rec(OP_BEGIN, 0);
  // The same record passes in the queue order stream above; without that flag it is misplaced.
  s.rec(OP_QUEUE, sizeof(p_queue));
  s.rec(OP_END, 0);
  add("QUEUE in a recording", s, QGX_OPS_MISPLACED, 8, OP_QUEUE, 16);

  s = recording();
  // The fault is pinned on the END that has bytes behind it, not on the record that follows, so
  // its offset is taken before appending.
  size_t end_at = s.b.size() - 8;
  s.rec(OP_DRAW, sizeof(p_draw));
  add("record after END", s, QGX_OPS_AFTER_END, end_at, OP_END, 8);

  s = recording();
  s.rec(OP_END, 0);
  // end_at still holds because recording() builds the same bytes each time. The flag shows that
  // queue order streams may not continue past END either.
  add("two ENDs", s, QGX_OPS_AFTER_END, end_at, OP_END, 8, QGX_OPS_QUEUE_ORDER);
  return v;
}

TEST(OpsCheck, DamagedStreamsNameTheirFirstFault) {
  std::set<QgxOpsErr> seen;
  for (Damaged &d : damaged()) {
    // An exact-size heap copy, so that the address sanitizer sees any read behind the end.
    std::unique_ptr<u8[]> copy(new u8[d.s.b.size() + 1]);
    // An empty vector may return a null pointer, which memcpy must not be given even for 0 bytes.
    if (!d.s.b.empty()) memcpy(copy.get(), d.s.b.data(), d.s.b.size());
    QgxOpsFault f{};
    QgxOpsErr err = qgx_ops_check(copy.get(), d.s.b.size(), d.flags, &f);
    EXPECT_EQ(err, d.err) << d.name << ": " << qgx_ops_err_text(err);
    EXPECT_EQ(f.err, d.err) << d.name;
    EXPECT_EQ(f.off, d.off) << d.name;
    EXPECT_EQ(f.op, d.op) << d.name;
    EXPECT_EQ(f.size, d.size) << d.name;
    EXPECT_STRNE(qgx_ops_err_text(err), qgx_ops_err_text(QGX_OPS_OK)) << d.name;
    seen.insert(err);
  }
  // The last fault code serves as the number of faults, which holds while OK is 0 and the codes
  // run without gaps up to QGX_OPS_AFTER_END.
  EXPECT_EQ(seen.size(), (size_t)QGX_OPS_AFTER_END) << "every fault appears in the table";
}

TEST(OpsCheck, ReadsUnalignedBuffersAndNeedsNoFaultRecord) {
  Stream s = recording();
  std::vector<u8> shifted(s.b.size() + 1);
  // One byte into the allocation, every header lies at an odd address, so the checker cannot count
  // on aligned reads.
  memcpy(shifted.data() + 1, s.b.data(), s.b.size());
  EXPECT_EQ(qgx_ops_check(shifted.data() + 1, s.b.size(), 0, nullptr), QGX_OPS_OK);
  // One byte less leaves 7 of END's 8 bytes. The failure must come back through the return value
  // alone, with no fault record to fill.
  EXPECT_EQ(qgx_ops_check(shifted.data() + 1, s.b.size() - 1, 0, nullptr), QGX_OPS_SHORT_HEADER);
}

// ---- Copy prefix ----

TEST(CopyPrefix, MagicSpellsItsNameAndSitsBelowTheHandle) {
  char text[8];
  memcpy(text, &QGX_COPY_MAGIC, 8);
  // The length is given because the eighth byte is a zero, at which a plain C string would stop.
  EXPECT_EQ(std::string(text, 8), std::string("CMDCOPY\0", 8));
  alignas(8) u8 block[sizeof(copy_prefix) + 16] = {};
  u64 handle = (u64)(uintptr_t)(block + sizeof(copy_prefix));
  EXPECT_EQ((void *)qgx_copy_prefix(handle), (void *)block);
  // The deferred field starts 8 bytes before the handle, so a field added behind it would break
  // this.
  EXPECT_EQ((u8 *)&qgx_copy_prefix(handle)->deferred + 8, (u8 *)(uintptr_t)handle);
}

}  // namespace
