// The places of main that the runtime knows from its game-version row. They stand for the
// game's own functions and data; the subsystems that hook them give them more to do.
#include "core/patch/patch.h"
#include "guest.h"
#include "main_wide.h"

// ExpHeap::create(buffer, size, name, ...): the heap object.
void main_expheap_create(Cpu *c) {
  record_call(c, title::main::expheap_create_calls, 5);
  c->x[0] = title::main::rb_heap;
}
void main_ui_focus(Cpu *) {}
// A render buffer from its description (x0: width at 0x68, height at 0x88); the width and height
// it was made with are recorded after the four argument registers. Returns a handle that counts.
void main_rb_create(Cpu *c) {
  const u64 calls = title::main::rb_create_calls;
  record_call(c, calls, 4);
  guest_ref<u64>(calls + 32) = guest_ref<u32>(c->x[0] + 0x68);
  guest_ref<u64>(calls + 40) = guest_ref<u32>(c->x[0] + 0x88);
  c->x[0] = 0xB0000000 + guest_ref<u64>(calls + 64);
}

// The render-buffer allocator's set-up (x0): four slots, the first holding the console's pool.
void main_rb_alloc_init(Cpu *c) {
  record_call(c, title::main::rb_alloc_init_calls, 2);
  const u64 a = c->x[0];
  guest_ref<u32>(a + 0x11C0) = 0x2D0;
  guest_ref<u8>(a + 0x2A68) = 0x80;
  guest_ref<u32>(a + 0x2A88) = 4;
  guest_ref<u64>(a + 0x2A90) = title::main::rb_slots;
  guest_ref<u64>(title::main::rb_slots) = 0xC0C0;
  c->x[0] = 0xA11C;
}

// A render-buffer pool object (size, heap, alignment) and its set-up.
void main_rb_pool_new(Cpu *c) {
  record_call(c, title::main::rb_pool_new_calls, 3);
  c->x[0] = title::main::rb_pool;
}
void main_rb_pool_init(Cpu *c) { record_call(c, title::main::rb_pool_init_calls, 8); }
void main_draw_text(Cpu *) {}
void main_scene_method(Cpu *) {}

// One frame: the game clock counts sixtieths of a second.
void main_frame_update(Cpu *) { ++guest_ref<u32>(title::main::game_clock); }

// The random generators seed themselves from the system tick, or, while the seed set is on, from
// the patch page's seed slot. Each generator object lies on the stack while it is built; the
// word the hook mixes in is the address of its seed.
void main_random_ctor(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_SEED)) {
    c->sp -= 16;
    guest_ref<u64>(c->sp + 8) = title::main::random_seeds;
    guest_call(c, title_patch_slot(PATCH_SEED_TICK), title::main::random_ctor + 0x1C);
  } else {
    guest_call(c, title::main::plt_get_system_tick, title::main::random_ctor + 0x1C);
  }
  guest_ref<u64>(title::main::random_seeds) = c->x[0];
}

void main_random_ctor2(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_SEED)) {
    c->sp -= 16;
    guest_ref<u64>(c->sp) = title::main::random_seeds + 8;
    guest_call(c, title_patch_slot(PATCH_SEED_TICK), title::main::random_ctor2 + 0x44);
  } else {
    guest_call(c, title::main::plt_get_system_tick, title::main::random_ctor2 + 0x44);
  }
  guest_ref<u64>(title::main::random_seeds + 8) = c->x[0];
}

void main_ui_text(Cpu *c) {
  // Its text's 2D projection, whose element the caller holds in x21.
  ui_proj_from(c, title::main::ui_text + 0x54);
}

// The nodes' start function: records the node and its arguments; answers with a value of both.
void main_seq_node_start(Cpu *c) {
  u64 *seen = &guest_ref<u64>(title::main::seq_seen);
  ++seen[0];
  seen[1] = guest_ref<u32>(title::main::seq_which);
  for (int i = 0; i < 8; ++i) seen[2 + i] = c->x[i];
  c->x[0] = (seen[1] << 56) ^ c->x[0] ^ c->x[7];
}

// The nodes' update and leave functions: only their entry matters (the sequence watch sees it).
void main_seq_node_update(Cpu *) {}
void main_seq_node_leave(Cpu *) {}
