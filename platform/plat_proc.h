// Crash hook and process control.
#pragma once

#include "platform/plat_types.h"

// One host crash, as handed to the crash callback.
struct PlatCrash {
  const char *what;    // kind of crash, a fixed text ("access violation", ...)
  u32 code;            // exception code of the kind (see plat_crash_kind)
  uintptr_t rip;       // faulting instruction
  uintptr_t offset;    // rip minus the base of the module holding it (rip when none)
  int access;          // 0 read, 1 write, 8 instruction fetch; -1 when not an access fault
  u64 addr;            // data address of an access fault, else 0
  const char *module;  // "kzv", "kzvgame", or "no module"
  uintptr_t ret;       // when rip is in no module: the word at the stack pointer, else 0
};

typedef void (*PlatCrashFn)(const PlatCrash *);

// Exception codes of the crash kinds; the same values on every host so reports read alike.
enum : u32 {
  PLAT_CRASH_ACCESS_VIOLATION = 0xC0000005u,
  PLAT_CRASH_IN_PAGE_ERROR = 0xC0000006u,
  PLAT_CRASH_ILLEGAL_INSTRUCTION = 0xC000001Du,
  PLAT_CRASH_INT_DIVIDE_BY_ZERO = 0xC0000094u,
  PLAT_CRASH_PRIV_INSTRUCTION = 0xC0000096u,
  PLAT_CRASH_STACK_OVERFLOW = 0xC00000FDu,
  PLAT_CRASH_INVALID_PARAMETER = 0xC0000409u,
  PLAT_CRASH_UNHANDLED = 0xE0000001u,
};

// The text of a crash kind by its code ("unhandled exception" for any other code).
const char *plat_crash_kind(u32 code);

void plat_crash_hook(PlatCrashFn fn);
[[noreturn]] void plat_exit(int code);
[[noreturn]] void plat_reexec(void);
// Runs this program again with env_name=env_value added, capturing its standard output and error
// (cut to cap - 1 bytes plus a NUL). timeout_ms (0: none) bounds the whole run, whether or not
// the child's output is still open: a child still running then is killed and the result is 1.
// The child's exit code; -1 when it could not be started.
[[nodiscard]] int plat_run_self(const char *env_name, const char *env_value, char *out, size_t cap, u32 timeout_ms);
[[nodiscard]] int plat_setenv(const char *name, const char *value);
[[nodiscard]] size_t plat_getenv(const char *name, char *out, size_t cap);
u32 plat_process_id(void);
int plat_process_alive(u32 pid);
u64 plat_process_cpu_ns(void);
u64 plat_process_uptime_ns(void);

// Gives the calling thread its own alternate signal stack, so that a fault on a thread whose
// stack is exhausted still reaches the crash report. Threads made by the platform layer call
// it at their start; the first thread gets one when the signal handlers are installed.
void plat_signal_stack_thread(void);
// Installs the process's fault and crash signal handlers once (idempotent, thread-safe).
void plat_signals_install(void);
// Looks the game code library's address range up again once it is loaded, so that crashes in
// it are named "kzvgame" without any lookup on the crash path.
void plat_crash_modules_refresh(void);
// The game code library's address range as the crash hook knows it; both 0 before it is loaded.
void plat_crash_game_range(uintptr_t *lo, uintptr_t *hi);
