// Writing and walking op-record streams (records in qgx_obj.h).
//
// A recording is one BEGIN, any number of records other than BEGIN, END, JUMP and CALL, and one
// END with nothing behind it; a queue-order stream has the same shape and may also hold QUEUE.
// A reader that meets END stops; BEGIN does nothing when walked.
#pragma once

#include <cstddef>
#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"

// The record `size` bytes behind h. Trusts h->size: only for streams that passed qgx_ops_check or
// were written here.
inline const op_hdr *qgx_op_next(const op_hdr *h) { return (const op_hdr *)((const u8 *)h + h->size); }
inline op_hdr *qgx_op_next(op_hdr *h) { return (op_hdr *)((u8 *)h + h->size); }

// The payload behind a record's header.
inline const void *qgx_op_payload(const op_hdr *h) { return h + 1; }
inline void *qgx_op_payload(op_hdr *h) { return h + 1; }

// The name of an op code ("END" ... "PUSH_CONST"), "?" for a code that is not one. Constant text.
const char *qgx_op_name(u32 op);

// Bytes of a record with `payload` payload bytes: header plus payload, padded to a multiple of 8.
// Payloads above 4 GiB - 16 cannot be framed (`size` is 32 bits); writers bound theirs far below.
constexpr u32 qgx_op_record_size(size_t payload) { return (u32)((payload + 15) & ~(size_t)7); }

// The record sizes of the fixed records, as the readers expect them.
static_assert(qgx_op_record_size(0) == 8);  // END, BEGIN
static_assert(qgx_op_record_size(sizeof(p_jump)) == 16 && qgx_op_record_size(sizeof(p_signal_event)) == 24 &&
              qgx_op_record_size(sizeof(p_wait_event)) == 24 && qgx_op_record_size(sizeof(p_report_counter)) == 24 &&
              qgx_op_record_size(sizeof(p_reset_counter)) == 16 && qgx_op_record_size(sizeof(p_copy_b2b)) == 32 &&
              qgx_op_record_size(sizeof(p_set_rt)) == 248 && qgx_op_record_size(sizeof(p_clear_color)) == 32 &&
              qgx_op_record_size(sizeof(p_clear_ds)) == 24 && qgx_op_record_size(sizeof(p_viewports)) == 400 &&
              qgx_op_record_size(sizeof(p_scissor)) == 24 && qgx_op_record_size(sizeof(p_depth_range)) == 16 &&
              qgx_op_record_size(sizeof(p_bind_program)) == 24 && qgx_op_record_size(sizeof(p_bind_state)) == 40 &&
              qgx_op_record_size(sizeof(p_bind_buf)) == 32 && qgx_op_record_size(sizeof(p_stencil)) == 32 &&
              qgx_op_record_size(sizeof(p_poly_offset)) == 24 && qgx_op_record_size(sizeof(p_draw)) == 32 &&
              qgx_op_record_size(sizeof(p_draw_idx)) == 40 && qgx_op_record_size(sizeof(p_dispatch)) == 32 &&
              qgx_op_record_size(sizeof(p_barrier)) == 16 && qgx_op_record_size(sizeof(p_set_pool)) == 16 &&
              qgx_op_record_size(sizeof(p_copy_b2t)) == 72 && qgx_op_record_size(sizeof(p_copy_stride)) == 16 &&
              qgx_op_record_size(sizeof(p_blend_color)) == 24 && qgx_op_record_size(sizeof(p_copy_t2t)) == 112 &&
              qgx_op_record_size(sizeof(p_clear_tex)) == 80 && qgx_op_record_size(sizeof(p_flag)) == 16 &&
              qgx_op_record_size(sizeof(p_render_cond)) == 24 && qgx_op_record_size(sizeof(p_prim_restart)) == 16 &&
              qgx_op_record_size(sizeof(p_draw_idx_ind)) == 72 && qgx_op_record_size(sizeof(p_dispatch_ind)) == 24 &&
              qgx_op_record_size(sizeof(p_clear_buf)) == 32 && qgx_op_record_size(sizeof(p_draw_mesh)) == 16 &&
              qgx_op_record_size(sizeof(p_alpha_ref)) == 16 && qgx_op_record_size(sizeof(p_queue)) == 16);
// The variable records: header, the fields before the array, then n elements (padded).
static_assert(8 + offsetof(p_bind_vattr, st) == 16 && 8 + offsetof(p_bind_vstream, st) == 16 &&
              8 + offsetof(p_bind_vbuf, r) == 16 && 8 + offsetof(p_bind_handles, h) == 32 &&
              8 + offsetof(p_update_ub, data) == 24 && 8 + offsetof(p_push_const, data) == 24);

// Writes one record at `at` (8-byte aligned, qgx_op_record_size(payload) bytes writable): zeroes
// the whole record, so every filler and padding byte is zero, writes the header and returns the
// payload for the caller to fill. The next record starts at `at` + qgx_op_record_size(payload).
inline void *qgx_op_put(void *at, u32 op, size_t payload) {
  u32 size = qgx_op_record_size(payload);
  memset(at, 0, size);
  op_hdr *h = (op_hdr *)at;
  h->op = op;
  h->size = size;
  return h + 1;
}

// ---- Checking a stream that may be damaged ----

// What qgx_ops_check found. QGX_OPS_OK is 0; every other value names the first fault.
enum QgxOpsErr : int {
  QGX_OPS_OK = 0,
  QGX_OPS_SHORT_HEADER,  // fewer than 8 bytes left where a record header should start
  QGX_OPS_SIZE_SMALL,    // record size below 8
  QGX_OPS_SIZE_ALIGN,    // record size not a multiple of 8
  QGX_OPS_PAST_END,      // record runs past the end of the buffer
  QGX_OPS_BAD_OP,        // op code above the last one
  QGX_OPS_NO_BEGIN,      // first record is not BEGIN, or the buffer is empty
  QGX_OPS_MISPLACED,     // BEGIN after the first record, or QUEUE outside a queue-order stream
  QGX_OPS_RESERVED,      // JUMP or CALL, which no writer produces
  QGX_OPS_NO_END,        // the buffer ends without an END record
  QGX_OPS_AFTER_END,     // bytes follow the END record
};

// Flags of qgx_ops_check.
enum : unsigned {
  QGX_OPS_QUEUE_ORDER = 1,  // the stream is a queue-order stream: QUEUE records are allowed
};

// The first fault of a stream, where it is.
struct QgxOpsFault {
  QgxOpsErr err;
  size_t off;  // byte offset of the faulty record (of the END for QGX_OPS_AFTER_END; the buffer
               // length for QGX_OPS_NO_END)
  u32 op;      // the record's op and size as read (0 when the header is cut off)
  u32 size;
};

// Checks the whole sequence in [p, p + len) without reading outside it: framing of every record
// (size >= 8, a multiple of 8, inside the buffer), known op codes, BEGIN first, END last with
// nothing behind it, no JUMP or CALL, no BEGIN inside, QUEUE only with QGX_OPS_QUEUE_ORDER.
// p needs no alignment. Returns QGX_OPS_OK, or the first fault, also stored in *fault when given.
QgxOpsErr qgx_ops_check(const void *p, size_t len, unsigned flags, QgxOpsFault *fault);

// A short English text for a QgxOpsErr, for messages that also name the stream's source.
const char *qgx_ops_err_text(QgxOpsErr err);
