// Interleavings of CPU writes, shadow syncs, GPU work and write-backs over shadowed pools, each
// scripted as a table of steps and run in a fresh child with guest memory and the software GPU.
// A script names offsets into its pool; an expected value may depend on the setting it runs in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_types.h"

namespace ilv {

// One setting of the memory code: the knobs the child sets before the device comes up.
struct Setting {
  const char *name;
  int watch;       // write-watch back end (PLAT_WATCH_TRAP / PLAT_WATCH_KERNEL)
  int merge;       // SHADOW_MERGE
  int cw;          // CPU wins (merge_set_cpu_wins)
  int traps;       // KZV_READ_TRAPS
  int lazy;        // LAZY_BASE
  int cached;      // KZV_SHADOW_CACHED=1
};

// An expected value: v with CPU wins on, nocw with it off; merge off, read traps off or lazy bases
// off override it when given (checked in that order).
struct Want {
  u32 v = 0, nocw = 0;
  i32 nomerge = -1, notraps = -1, nolazy = -1;
  u32 of(const Setting &s) const;
};
inline Want W(u32 v) { return Want{v, v}; }
inline Want CW(u32 on, u32 off) { return Want{on, off}; }
inline Want NoMerge(Want w, u32 v) { w.nomerge = (i32)v; return w; }
inline Want NoTraps(Want w, u32 v) { w.notraps = (i32)v; return w; }
inline Want NoLazy(Want w, u32 v) { w.nolazy = (i32)v; return w; }

enum class Op {
  Cpu,        // the CPU stores byte v over [off, off+len)
  Pread,      // a file of bytes v is read into [off, off+len) (after mem_thaw)
  Rec,        // this thread records timeline value v (0: no recording)
  Pend,       // the recording will write [off, off+len) on the GPU
  Touch,      // the recording resolves [off, off+len) (lists the pool for a sync)
  Sync,       // the shadow sync before part v
  Need,       // vk_mem_wb_need_take(v) answers want
  Fill,       // the GPU fills [off, off+len) of the shadow with byte v (submitted and waited for)
  Done,       // the GPU's write of [off, off+len) completes (on a completion thread)
  Capture,    // the game's submit number v is captured
  Replay,     // the replay reaches submit v
  Fini,       // the pool is finalised
  Init,       // a new pool over the same memory
  Guest,      // guest bytes [off, off+len) all equal want
  Gpu,        // the GPU reads [off, off+len) of the shadow and finds want in every byte
  Trapped,    // mem_trapped(off) is want
  BasePages,  // pages base-trapped now: want 0 none, 1 some
  Hold,       // this thread takes shadow_lock
  SyncAside,  // a thread starts the sync of part v and waits for shadow_lock held by Hold
  Release,    // releases shadow_lock and joins that thread
  Mark,       // remembers the sync counters
  Synced,     // pools synced since Mark: want; len 1: by the early thread
  EarlySynced,  // waits until the early thread has synced want pools since Mark
  EarlyBase,  // the "vk shadow" thread gave the write [off, off+len) a base (want 1) or none (0)
};

struct Step {
  Op op;
  u64 off = 0, len = 0;
  u32 v = 0;
  Want want{};
};

// What a script needs of the build beyond shadows themselves.
enum : u32 { NEEDS_CAPTURE = 1, NEEDS_EARLY = 2 };

struct Row {
  const char *name;
  u64 pool_bytes;
  const char *env;  // extra settings "KEY=value,KEY=value", or null
  u32 needs;
  std::vector<Step> steps;
};

// Runs the row in a child under the setting; failures of its checks fail the calling test. A
// build or machine that lacks what the row needs makes it skip, with the reason in *why.
void run_row(const Row &row, const Setting &s, std::string *why);

}  // namespace ilv
