// What the translated guest code of the test title uses: the runtime's entry points, the places
// of the title (generated title_layout.h), and the shapes of translated calls.
#pragma once

#include "cpu/cpu.h"
#include "cpu/exports.h"
#include "tests/title/gen/title_patches.h"
#include "title_layout.h"

// A call whose target is known only at run time (BLR, or a call through a PLT stub): the return
// address goes to x30 and the dispatcher enters the target, which returns here.
inline void guest_call(Cpu *c, u64 target, u64 ret) {
  c->x[30] = ret;
  c->pc = target;
  rt_dispatch(c);
}

// The on/off bytes of the title's patch sets, written by the runtime.
extern u8 title_patch_on[];
inline bool title_patch(int set) { return title_patch_on[set] != 0; }
// The guest address of a patch-page slot, the target of a detour while its set is on.
inline u64 title_patch_slot(u64 off) { return TITLE_PATCH_PAGE + off; }

// A guest word at a guest address.
template <typename T>
inline T &guest_ref(u64 addr) {
  return *reinterpret_cast<T *>(addr);
}

// The registers a translated function must give back to its caller (x19..x30 and sp), saved on
// entry of a function that calls others and restored when it returns.
struct GuestSaved {
  Cpu *c;
  u64 regs[12];
  u64 sp;
  explicit GuestSaved(Cpu *cpu) : c(cpu), sp(cpu->sp) {
    for (int i = 0; i < 12; ++i) regs[i] = c->x[19 + i];
  }
  ~GuestSaved() {
    for (int i = 0; i < 12; ++i) c->x[19 + i] = regs[i];
    c->sp = sp;
  }
};

// DT_INIT of a module: runs its init array once, with the constructor flag 1 while the
// constructors run and 2 afterwards.
void run_dt_init(Cpu *c, u64 flag, u64 array, u64 count, u64 dt_init);

// Supervisor call numbers the guest code issues.
enum : u32 { SVC_EXIT_PROCESS = 0x07, SVC_OUTPUT_DEBUG = 0x27 };

// The game's debug output: one line of at most 255 bytes, copied to the guest buffer at buf and
// handed to the kernel by the supervisor call at `at`.
void guest_say(Cpu *c, u64 at, u64 buf, const char *text);

// The opening of a test variant's main, with the return addresses of the game's own: the SDK
// modules' start-up and the graphics bootstrap; x30 is left at the call of the variant's run.
void main_variant_boot(Cpu *c);
// The end of a test variant's main: line goes out as debug output through the buffer text; a run
// that went well exits the process, a failed one ends with the SDK's abort reporting step.
void main_variant_end(Cpu *c, u64 text, bool ok, u64 step, const char *line);
