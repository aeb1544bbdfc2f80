// The procedure table of the graphics API: one host function per API name in the host-function
// window, looked up by name, and the convention every entry point follows.
//
// An entry point is a GuestFn named qgxp_<name>. It reads its arguments as the AArch64 procedure
// call standard places them (integers, pointers, enums and booleans from x0 upward, the API
// object always in x0, beyond the eighth from the guest stack; floats from v0 upward, counted
// separately) with arg_x / arg_p / arg_s, and writes its result with ret_x / ret_s. Entries that
// may wait release the virtual core with kern_core_away and retake it with kern_core_back.
//
// An implemented entry is declared once, in its implementing file:
//   static void qgx_impl_qgxDeviceInitialize(Cpu *c) { ... }
//   QGX_ENTRY(qgxDeviceInitialize, qgx_impl_qgxDeviceInitialize);
// which defines the wrapper qgxp_qgxDeviceInitialize (first-call flag, qgx_called, then the
// implementation) and puts it in the link-time table "qgx" that registration searches by name.
// A name that nobody implements gets the default body, which ends the process with
// "QGX <name> is not implemented".
#pragma once

#include <cstdint>

#include "cpu/hostfn.h"
#include "platform/plat_types.h"

// One row of the procedure table.
struct Proc {
  const char *name;  // the API name
  u64 addr;          // the entry point's address in the host-function window
};

// Fills the procedure table: registers every API name as the host function "qgx:" + name (the
// i-th name registered gets the next free window slot), then sorts the rows by name. Effective on
// its first call only. Runs from a static constructor before any other thread or guest code.
void qgx_procs_register(void);

// The guest address of the entry point named name, else of a program-builder function in the
// game's sdk module, else 0. An unknown name is logged the first time (compared on its first
// 95 bytes) while fewer than 32 are logged: "qgx: no such proc \"%s\", returning NULL". A null
// name gives 0 without a line. Thread-safe once registration is done.
u64 qgx_proc_address(const char *name);

// Non-zero when name begins with "qgxProgramBuilder".
int qgx2_use_sdk_proc(const char *name);
// The address of the API function name in the game's sdk module (its own sorted table, placed by
// the game version's row), or 0. Fatal when no sdk module is loaded.
u64 qgx2_sdk_proc(const char *name);

// The call accounting every implemented entry runs first: counts the call in the calling
// thread's counter (flushed to gfx_counters.qgx_calls every 1024 calls) and, on the entry's
// first call in the process (seen 0 -> 1, claimed atomically), adds 1 to
// gfx_counters.qgx_distinct and with the trace item "gfx" logs "qgx: first call %llu: %s".
void qgx_called(uint8_t *seen, const char *name);

// qgxDeviceGetProcAddress(device, name): x0 = qgx_proc_address(x1). No call accounting.
void qgxp_qgxDeviceGetProcAddress(Cpu *c);

// One row of the link-time table "qgx": an API name and its entry point. A NULL name is no row.
struct QgxEntry {
  const char *name;
  GuestFn fn;
};
static_assert(sizeof(QgxEntry) == 16, "table rows must pack without gaps");

#define QGX_ENTRY_ROW_(name, fn, n) \
  __attribute__((section("qgx"), used, aligned(8))) static const QgxEntry qgx_entry_row_##n = {name, fn}
#define QGX_ENTRY_ROW(name, fn, n) QGX_ENTRY_ROW_(name, fn, n)

// Registers fn as the entry point of the API function name as it is (no accounting).
#define QGX_ENTRY_RAW(name, fn) QGX_ENTRY_ROW(#name, fn, __COUNTER__)

// Defines qgxp_<name>: the entry's first-call flag, qgx_called, then impl(c).
#define QGX_ENTRY_WRAPPER(name, impl) \
  void qgxp_##name(Cpu *c);           \
  void qgxp_##name(Cpu *c) {          \
    static uint8_t qgx_seen_;         \
    qgx_called(&qgx_seen_, #name);    \
    impl(c);                          \
  }

// The wrapper qgxp_<name>, registered as the entry point of the API function name.
#define QGX_ENTRY(name, impl)     \
  QGX_ENTRY_WRAPPER(name, impl)   \
  QGX_ENTRY_RAW(name, qgxp_##name)
