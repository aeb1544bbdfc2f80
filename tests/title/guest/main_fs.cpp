// The game reads its first data file: it mounts its data as "rom", opens a text file there,
// reads it whole and checks what it read. Anything else aborts the game through the SDK's Break.
#include <cstring>

#include "guest.h"
#include "sdk_os.h"

namespace {

constexpr char kHello[] = "hello from the game data\n";

// Aborts with the step that failed as the Break's reason.
void check(Cpu *c, bool ok, u64 step, u64 at) {
  if (ok) return;
  c->x[0] = step;
  c->x[1] = 0;
  c->x[2] = 0;
  rt_svc(c, SVC_BREAK, at);
}

}  // namespace

void main_fs_boot(Cpu *c) {
  GuestSaved saved(c);
  const u64 fn = title::main::fs_boot;
  guest_call(c, title::main::plt_fs_initialize, fn + 0x08);
  c->x[0] = title::main::fs_mount_name;
  c->x[1] = 0;
  c->x[2] = 0;
  guest_call(c, title::main::plt_fs_mount_rom, fn + 0x14);
  check(c, c->x[0] == 0, 1, fn + 0x18);
  c->x[0] = title::main::fs_handle;
  c->x[1] = title::main::fs_hello_path;
  c->x[2] = 1;  // read
  guest_call(c, title::main::plt_fs_open_file, fn + 0x28);
  check(c, c->x[0] == 0, 2, fn + 0x2C);
  u64 h = guest_ref<u64>(title::main::fs_handle);
  c->x[0] = title::main::fs_size;
  c->x[1] = h;
  guest_call(c, title::main::plt_fs_file_size, fn + 0x38);
  u64 size = guest_ref<u64>(title::main::fs_size);
  check(c, c->x[0] == 0 && size == sizeof kHello - 1, 3, fn + 0x3C);
  c->x[0] = h;
  c->x[1] = 0;
  c->x[2] = title::main::fs_buffer;
  c->x[3] = size;
  guest_call(c, title::main::plt_fs_read_exact, fn + 0x50);
  check(c, c->x[0] == 0 && memcmp(&guest_ref<char>(title::main::fs_buffer), kHello, size) == 0, 4, fn + 0x54);
  c->x[0] = h;
  guest_call(c, title::main::plt_fs_close_file, fn + 0x5C);
}
