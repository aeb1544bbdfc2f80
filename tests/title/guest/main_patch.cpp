// The game's code around its patch sets: the output size, the frame loop and the sequence nodes.
#include "core/patch/patch.h"
#include "guest.h"

// The renderer's size: the patch page's words while the output set is on, else the game's own.
void main_output_size(Cpu *c) {
  u32 w = 2560, h = 1440;
  if (title_patch(TITLE_SET_OUTPUT)) {
    w = guest_ref<u32>(title_patch_slot(PATCH_OUT_WIDTH));
    h = guest_ref<u32>(title_patch_slot(PATCH_OUT_HEIGHT));
  }
  guest_ref<u32>(title::main::output) = w;
  guest_ref<u32>(title::main::output + 4) = h;
  c->x[0] = ((u64)h << 32) | w;
}

// x0 = the frame object, x1 = frames to run. The game picks its present interval once, on its
// first frame (every second display interval), then calls the scene's frame update through its
// virtual table each frame.
void main_frame_loop(Cpu *c) {
  GuestSaved saved(c);
  const u64 frame = c->x[0], n = c->x[1];
  if (guest_ref<u32>(frame + 0x210) == 0) guest_ref<u32>(frame + 0x210) = 2;
  for (u64 i = 0; i < n; ++i) {
    c->x[0] = frame;
    guest_call(c, guest_ref<u64>(title::main::frame_slot), title::main::frame_loop + 0x10);
  }
}

// Starts node kzt_seq_which with x0..x7 as they came: entry 10 of its virtual table.
void main_seq_run(Cpu *c) {
  GuestSaved saved(c);
  const u32 k = guest_ref<u32>(title::main::seq_which);
  if (k >= title::main::seq_nodes) {
    c->x[0] = 0;
    return;
  }
  const u64 vtable = guest_ref<u64>(title::main::seq_vtables + 8ull * k);
  guest_call(c, guest_ref<u64>(vtable + 80), title::main::seq_run + 0x10);
}
