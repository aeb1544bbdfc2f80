// The modules' DT_INIT functions.
#include "guest.h"

void run_dt_init(Cpu *c, u64 flag, u64 array, u64 count, u64 dt_init) {
  u32 &state = guest_ref<u32>(flag);
  if (state != 0) return;
  GuestSaved saved(c);
  state = 1;
  for (u64 i = 0; i < count; ++i) guest_call(c, guest_ref<u64>(array + 8 * i), dt_init + 0x30);
  state = 2;
}

void main_dt_init(Cpu *c) {
  run_dt_init(c, title::main::ctor_flag, title::main::init_array, title::main::init_array_count, title::main::dt_init);
}
void subsdk0_dt_init(Cpu *c) {
  run_dt_init(c, title::subsdk0::ctor_flag, title::subsdk0::init_array, title::subsdk0::init_array_count,
              title::subsdk0::dt_init);
}
void subsdk1_dt_init(Cpu *c) {
  run_dt_init(c, title::subsdk1::ctor_flag, title::subsdk1::init_array, title::subsdk1::init_array_count,
              title::subsdk1::dt_init);
}
void sdk_dt_init(Cpu *c) {
  run_dt_init(c, title::sdk::ctor_flag, title::sdk::init_array, title::sdk::init_array_count, title::sdk::dt_init);
}
