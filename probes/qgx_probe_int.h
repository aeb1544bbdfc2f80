// What the parts of --probe-qgx share: the counters, the probe's own Cpu, the calls into the
// procedure table and the API objects that later groups take over from earlier ones.
#pragma once

#include <initializer_list>

#include "cpu/cpu.h"
#include "platform/plat_types.h"

namespace qprobe {

// Counters of the run; the summary line reports them.
extern int failures, checks, n_objects, n_ops, n_effects;

// One check: counts it, and when ok is false prints the failure line and counts a failure.
// Returns ok.
bool check(bool ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The probe's own register file, used for every entry call.
extern Cpu cpu;

// Calls the entry point of the API function name (as the procedure table resolves it) with x0..
// set to args (the rest zero) and v0.. to floats; returns x0. Fatal for a name the table lacks.
u64 call(const char *name, std::initializer_list<u64> args = {}, std::initializer_list<float> floats = {});
// call, for the API's booleans: the low byte of x0.
inline bool call_b(const char *name, std::initializer_list<u64> args = {}) { return (call(name, args) & 0xFF) != 0; }
// 1 when name has an implementation of its own, 0 for the shared default body.
bool implemented(const char *name);

template <typename T>
inline u64 A(T *p) {
  return (u64)(uintptr_t)p;
}

// The guest address of a copy of n bytes at p, in guest memory that lives as long as the probe:
// the front end reads the game's data only from pools and the game's own memory, never from the
// host's.
u64 G(const void *p, u64 n);
template <typename T>
inline u64 G(const T *p) {
  return G(p, sizeof *p);
}

// An API object as the game allocates it: n zeroed bytes, 16-byte aligned.
template <int N>
struct Obj {
  alignas(16) u8 b[N];
  u64 a() { return A(b); }
  template <typename T>
  T *rec() {
    return reinterpret_cast<T *>(b);
  }
};

// The objects and storage the groups share (later groups use what earlier ones made).
struct Objects {
  Obj<12288> dev;
  Obj<64> devb;
  Obj<256> pool, gpool, vpool, bad;
  Obj<64> poolb;
  Obj<64> bufb;
  Obj<48> buf, gbuf;
  Obj<64> syncs, sync_future;
  Obj<32> evb;
  Obj<64> ev, ev2, evE, evF;
  Obj<64> queueb;
  Obj<8192> queue;
  Obj<384> win;
  Obj<160> cmd, cmd2, cmdA, cmdB;
  Obj<96> sampb;  // sampler builder
  Obj<48> samp;
  Obj<32> sp;     // sampler pool
  Obj<128> texb;  // texture builder
  Obj<128> tex1, tex2, tex3;
  Obj<16> view, sview, sview2;
  Obj<32> tp;     // texture pool
  u8 *pkg;   // PKG_BYTES of guest memory: packaged texel data
  u8 *pmem;  // 256 KiB of guest memory: the CPU-visible pool's storage
  u8 *gmem;  // 128 KiB of guest memory handed to the physical pool
  u8 *ctlmem1, *ctlmem2, *ctlmem3;  // 4 KiB control memories
  u64 gbase;  // the physical pool's GPU-window address
};
extern Objects O;
constexpr int PKG_BYTES = 4096;

// make_pool: builder defaults, the device, the storage and flags, then MemoryPoolInitialize of
// the object; its result.
bool make_pool(Obj<256> &pool, u64 storage, u64 size, u32 flags);

// The groups of the run, in order. Each names the entry points it needs; a group whose entries
// are not all implemented fails the run.
struct Group {
  const char *name;
  void (*run)(void);
  const char *const *needs;  // null-terminated
};
// The sampler group and the entries it needs (qgx_probe_samplers.cpp).
void probe_samplers(void);
extern const char *const needs_samplers[];
// The texture group and the entries it needs (qgx_probe_textures.cpp).
void probe_textures(void);
extern const char *const needs_textures[];
// The window group and the entries it needs (qgx_probe_window.cpp).
void probe_window(void);
extern const char *const needs_window[];
// The second-generation group and the entries it needs (qgx_probe_gen2.cpp).
void probe_gen2(void);
extern const char *const needs_gen2[];

extern const Group object_groups[];
extern const int n_object_groups;
extern const Group command_groups[];
extern const int n_command_groups;

}  // namespace qprobe
