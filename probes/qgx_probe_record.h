// What the command groups of --probe-qgx share: starting and ending recordings and walking them.
#pragma once

#include <functional>

#include "gfx/qgx/api/qgx_obj.h"
#include "probes/qgx_probe_int.h"

namespace qprobe {

// The handle of record_all's recording, 0 until it is made.
extern u64 first_handle;

// One check that CommandBufferInitialize(cmd, device) is true; command memory at command_offset
// of the CPU-visible pool (16 KiB), 4 KiB of control memory, BeginRecording.
void begin(Obj<160> &cmd, u8 *control, u64 command_offset);
// EndRecording: the command handle.
u64 end(Obj<160> &cmd);
// Calls fn for each record of a live handle's stream, BEGIN to END, while fn returns true; never
// past the copy's length.
void walk(u64 handle, const std::function<bool(const op_hdr *)> &fn);

// One call of the recording group: the call, the op it must append (OP_END: none) and what the
// payload must hold. Rows of one op kind are told apart by their place in the table.
struct RecRow {
  u32 op;
  void (*record)(u64 cmd);
  bool (*payload)(const op_hdr *h);
  const char *fail;
};
// A table of rows and the entry points they call (null-terminated, may be null): a table whose
// entries are not all implemented is a failure and is not recorded.
struct RecTable {
  const char *name;
  const RecRow *rows;
  int n;
  const char *const *needs;
};
extern const RecTable rec_core;
extern const RecTable rec_state;  // qgx_probe_rec_state.cpp
extern const RecTable rec_draw;  // qgx_probe_rec_draw.cpp
// The tables recorded into one command buffer, in order (qgx_probe_rec_tables.cpp).
extern const RecTable *const rec_tables[];
extern const int n_rec_tables;

extern const Group record_group, inline_group;

}  // namespace qprobe
