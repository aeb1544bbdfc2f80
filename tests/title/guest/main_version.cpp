// The places of main that the runtime knows from its game-version row. They stand for the
// game's own functions and data; the subsystems that hook them give them more to do.
#include "guest.h"

void main_expheap_create(Cpu *c) { c->x[0] = 0; }
void main_ui_focus(Cpu *) {}
void main_rb_create(Cpu *c) { c->x[0] = 0; }
void main_rb_alloc_init(Cpu *) {}
void main_rb_pool_new(Cpu *c) { c->x[0] = 0; }
void main_rb_pool_init(Cpu *) {}
void main_zstd_multiframe(Cpu *c) { c->x[0] = 0; }
void main_zstd_stream(Cpu *c) { c->x[0] = 0; }
void main_draw_text(Cpu *) {}
void main_scene_method(Cpu *) {}
void main_seq_node_start(Cpu *) {}

// One frame: the game clock counts sixtieths of a second.
void main_frame_update(Cpu *) { ++guest_ref<u32>(title::main::game_clock); }

// The random generators seed themselves from the system tick.
void main_random_ctor(Cpu *c) {
  GuestSaved saved(c);
  guest_call(c, title::main::plt_get_system_tick, title::main::random_ctor + 0x1C);
  guest_ref<u64>(title::main::random_seeds) = c->x[0];
}

void main_random_ctor2(Cpu *c) {
  GuestSaved saved(c);
  guest_call(c, title::main::plt_get_system_tick, title::main::random_ctor2 + 0x44);
  guest_ref<u64>(title::main::random_seeds + 8) = c->x[0];
}

void main_ui_text(Cpu *c) {
  GuestSaved saved(c);
  c->x[30] = title::main::ui_text + 0x54;
  main_draw_text(c);
}
