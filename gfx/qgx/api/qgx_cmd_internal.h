// What every recording entry point uses to append op records to a command buffer's host buffer.
//
// Appending is a pointer bump while the host buffer has room; it grows (and may move) only
// through cmd_reserve, so nothing may keep a pointer into it across an append.
#pragma once

#include <cstddef>

#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"

// x0 of every command-buffer entry: the game's object, whose start is its cmd_t.
inline cmd_t *cmd_of(Cpu *c) { return arg_p<cmd_t>(c, 0); }

// Bytes kept free behind every record appended (room for the END of the recording and slack).
constexpr size_t CMD_TAIL = 24;
// The first host buffer's size; it doubles from there.
constexpr size_t CMD_BUF_MIN = 0x10000;

// Makes at least need bytes free behind o->cur: the current size, or CMD_BUF_MIN when there is no
// buffer, doubled until the bytes in use plus need fit, then reallocated with its contents kept
// (seg, cur and end follow it). Fatal when the allocation fails.
void cmd_reserve_slow(cmd_t *o, size_t need);
inline void cmd_reserve(cmd_t *o, size_t need) {
  if (o->seg && (size_t)(o->end - o->cur) >= need) return;
  cmd_reserve_slow(o, need);
}

// Appends a record of op with payload bytes of payload: the whole record zero-filled and its
// header written; returns the payload for the caller to fill. Counts the record's host size in
// cmd_used and hw_used and sets last_rec to it. Never fails; out of memory is fatal.
inline void *cmd_rec(cmd_t *o, u32 op, size_t payload) {
  const u32 s = qgx_op_record_size(payload);
  cmd_reserve(o, (size_t)s + CMD_TAIL);
  u8 *at = o->cur;
  o->cur = at + s;
  o->cmd_used += s;
  o->hw_used += s;
  o->last_rec = s;
  return qgx_op_put(at, op, payload);
}

// For an entry whose record is larger or smaller on the host than the console's own command:
// replaces the last record's contribution to the console byte count by bytes.
inline void cmd_hw_fix(cmd_t *o, u64 bytes) {
  o->hw_used += bytes - o->last_rec;
  o->last_rec = bytes;
}

// The recording's stable copy of a texture object's record, made once per initialisation (found
// by its serial) and kept for the whole process; null for a null object. An object that was
// never initialised (serial 0) is fatal.
tex_t *cmd_tex_pin(const tex_t *obj);

// Captures the game's view by value: has = 0 for a null view (dst untouched); otherwise has = 1
// and dst holds the set bits and exactly the fields they select, every other byte zero.
void cmd_copy_view(view_t *dst, u8 *has, const view_t *view);
