// The sequence check of op-record streams that may be damaged: every record is framed inside the
// buffer before anything reads its payload or steps past it.
#include <cstring>

#include "gfx/qgx/api/qgx_api.h"

namespace {

QgxOpsErr fail(QgxOpsFault *fault, QgxOpsErr err, size_t off, u32 op, u32 size) {
  if (fault) *fault = {err, off, op, size};
  return err;
}

}  // namespace

QgxOpsErr qgx_ops_check(const void *p, size_t len, unsigned flags, QgxOpsFault *fault) {
  const u8 *b = (const u8 *)p;
  size_t off = 0;
  while (off < len) {
    if (len - off < sizeof(op_hdr)) return fail(fault, QGX_OPS_SHORT_HEADER, off, 0, 0);
    op_hdr h;
    memcpy(&h, b + off, sizeof h);  // the buffer may come unaligned from a file
    if (h.size < sizeof(op_hdr)) return fail(fault, QGX_OPS_SIZE_SMALL, off, h.op, h.size);
    if (h.size % 8) return fail(fault, QGX_OPS_SIZE_ALIGN, off, h.op, h.size);
    if (h.size > len - off) return fail(fault, QGX_OPS_PAST_END, off, h.op, h.size);
    if (h.op >= OP_COUNT_) return fail(fault, QGX_OPS_BAD_OP, off, h.op, h.size);
    if (off == 0 && h.op != OP_BEGIN) return fail(fault, QGX_OPS_NO_BEGIN, off, h.op, h.size);
    if (h.op == OP_JUMP || h.op == OP_CALL) return fail(fault, QGX_OPS_RESERVED, off, h.op, h.size);
    if ((h.op == OP_BEGIN && off != 0) || (h.op == OP_QUEUE && !(flags & QGX_OPS_QUEUE_ORDER)))
      return fail(fault, QGX_OPS_MISPLACED, off, h.op, h.size);
    if (h.op == OP_END) {
      if (off + h.size != len) return fail(fault, QGX_OPS_AFTER_END, off, h.op, h.size);
      if (fault) *fault = {QGX_OPS_OK, 0, 0, 0};
      return QGX_OPS_OK;
    }
    off += h.size;
  }
  if (len == 0) return fail(fault, QGX_OPS_NO_BEGIN, 0, 0, 0);
  return fail(fault, QGX_OPS_NO_END, len, 0, 0);
}

const char *qgx_ops_err_text(QgxOpsErr err) {
  switch (err) {
    case QGX_OPS_OK: return "no fault";
    case QGX_OPS_SHORT_HEADER: return "record header cut off by the end of the stream";
    case QGX_OPS_SIZE_SMALL: return "record size below 8";
    case QGX_OPS_SIZE_ALIGN: return "record size not a multiple of 8";
    case QGX_OPS_PAST_END: return "record runs past the end of the stream";
    case QGX_OPS_BAD_OP: return "unknown op code";
    case QGX_OPS_NO_BEGIN: return "stream does not start with BEGIN";
    case QGX_OPS_MISPLACED: return "record out of place (BEGIN inside the stream or QUEUE in a recording)";
    case QGX_OPS_RESERVED: return "reserved JUMP or CALL record";
    case QGX_OPS_NO_END: return "stream ends without END";
    case QGX_OPS_AFTER_END: return "bytes after the END record";
  }
  return "unknown fault";
}
