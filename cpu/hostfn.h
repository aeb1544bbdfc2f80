// Host functions: runtime code that the game reaches at fake guest addresses in the host-function
// window (slot i at 0x7020000000 + 16 * i), and calls from host code back into guest code.
//
// A host function is a GuestFn: it reads its arguments from x0..x7 (further ones from the guest
// stack), uses guest pointers as host pointers, writes its results from x0 on and returns; the
// guest continues after its branch.
#pragma once

#include <cstring>

#include "cpu/cpu.h"

struct RtModule;

// One row of the link-time tables. A row with a NULL name is not a registration.
struct RtHostEntry {
  const char *name;
  GuestFn fn;
};
static_assert(sizeof(RtHostEntry) == 16, "table rows must pack without gaps");

constexpr u64 HOSTFN_WINDOW = 0x7020000000ull;
constexpr u64 HOSTFN_SLOTS = 4096;
constexpr u64 HOSTFN_RETURN = 0x70200ff000ull;  // where guest code returns to host code

// Rows of the three tables, gathered by the linker from every source file into the sections
// "ovr" (SDK functions the runtime replaces, by the name the game imports), "obs" (SDK
// functions the runtime watches; the host function may call the guest definition through
// rt_original) and "fns" (service methods handed to the game by address).
#define HOSTFN_ROW_(sec, name, fn, n)                                                            \
  __attribute__((section(sec), used, aligned(8))) static const RtHostEntry hostfn_row_##n = {   \
      name, fn}
#define HOSTFN_ROW(sec, name, fn, n) HOSTFN_ROW_(sec, name, fn, n)
#define HOST_OVERRIDE(name, fn) HOSTFN_ROW("ovr", name, fn, __COUNTER__)
#define HOST_OBSERVER(name, fn) HOSTFN_ROW("obs", name, fn, __COUNTER__)
#define HOST_FUNCTION(name, fn) HOSTFN_ROW("fns", name, fn, __COUNTER__)

// The runtime overrides (in order), then the "ovr" rows: the first row named name, or NULL.
const RtHostEntry *hostfn_override(const char *name);
// The first "obs" row named name, or NULL.
const RtHostEntry *hostfn_observer(const char *name);
// Named rows of "obs" (observers non-zero) or "ovr", and the name of the i-th (NULL past the end).
int hostfn_table_size(int observers);
const char *hostfn_table_name(int observers, int i);
// A runtime override, searched before the "ovr" rows; only before any module is loaded.
void hostfn_add_override(const char *name, GuestFn fn);

// The window address of a host function (the same name and function: the same address).
u64 hostfn_register(const char *name, GuestFn fn);
// hostfn_register, remembering the guest definition that rt_original calls.
u64 hostfn_register_observer(const char *name, GuestFn fn, u64 original);
// "<return to host>" for the return sentinel, the name of a registered slot address, else NULL.
const char *hostfn_name(u64 addr);
// The window address of the first slot of fn; only after hostfn_seal.
u64 hostfn_address(GuestFn fn);
// Binds the game's patch page (HostfnGame::patch_hosts), registers the "fns" rows and the return
// sentinel, closes registration and builds the branch dispatcher from the game code library's
// modules (HostfnGame::modules). Idempotent.
void hostfn_seal(void);

// What the host-function window needs to know of the loaded game. The loader and the game code
// library sit above the CPU bridge, so the CPU bridge never calls them by name: the boot
// component hands these answers down when the program loads.
struct HostfnGame {
  // A guest address as "module+offset (symbol+offset)" in buf; returns buf. Used in fatal
  // messages and traces.
  const char *(*describe)(u64 addr, char *buf, size_t size);
  // How many guest modules are loaded: runtime overrides can be added only while none is.
  int (*loaded)(void);
  // The game code library's translated modules, at most max of them; how many were written.
  int (*modules)(RtModule *out, int max);
  // Binds the game's patch-page branch slots and registers the host functions they need; run
  // by hostfn_seal before registration closes. May be NULL.
  void (*patch_hosts)(void);
};
// Installs the answers (NULL: none). Without them addresses are described by the dispatcher's
// own module table, no module counts as loaded and sealing finds no game modules (fatal).
void hostfn_set_game(const HostfnGame *g);

// Call counts and timing (KZV_HOST_TIME).
u64 hostfn_calls(void);
void hostfn_report(void);
void hostfn_time_report(u64 frame);
void hostfn_time_window(u64 frame);

// Calls the guest function at fn with up to 8 arguments in x0.. on the current guest thread and
// stack; returns x0. x30 and pc are as they were afterwards. Seals the window first if needed.
// Every argument is widened to 64 bits here, so an int or a pointer may be passed as it is.
u64 rt_call_args(Cpu *c, u64 fn, int n, const u64 *args, int given);
template <typename... A>
inline u64 rt_call(Cpu *c, u64 fn, int n, A... a) {
  const u64 args[sizeof...(A) + 1] = {(u64)a..., 0};
  return rt_call_args(c, fn, n, args, (int)sizeof...(A));
}
// Inside an observer: calls the observed guest definition with the registers as they are.
u64 rt_original(Cpu *c);
// Sets the host rounding and flush-to-zero modes from the guest's FPCR.
void rt_fpcr_sync(Cpu *c);

// Argument i (0..7 from x0.., then from the guest stack at sp, sp + 8, ...).
inline u64 arg_x(Cpu *c, int i) {
  return i < 8 ? c->x[i] : reinterpret_cast<const u64 *>(c->sp)[i - 8];
}
template <typename T = void>
inline T *arg_p(Cpu *c, int i) {
  return reinterpret_cast<T *>(arg_x(c, i));
}
// Single-precision argument i from the low 32 bits of v[i].
inline float arg_s(Cpu *c, int i) {
  float f;
  memcpy(&f, &c->v[i][0], sizeof f);
  return f;
}
inline void ret_x(Cpu *c, u64 v) { c->x[0] = v; }
// A single-precision result in v0, its other bits zero.
inline void ret_s(Cpu *c, float f) {
  u32 bits;
  memcpy(&bits, &f, sizeof bits);
  c->v[0][0] = bits;
  c->v[0][1] = 0;
}
