// Shadowed pools over guest memory on the software GPU, one child process per test: the
// settings are in place before the device comes up, pools are backed by the real backing code,
// and syncs run as the submission code runs them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"
#include "gfx/vk/mem/shadow/shadow_store_int.h"
#include "tests/vkmem/backing/guest_gpu.h"

namespace shd {

// A setting for the child: a null value unsets it.
using Setting = std::pair<const char *, const char *>;

// Runs body in a fresh child with a 16 MiB guest heap (heap: its start), the settings applied,
// then the device up with validation (which must report no error), the write watch forced to
// back end watch when it is not 0. A failed check in the child fails the test. Returns what the
// child wrote; skipped is set when the back end is missing here.
std::string shadow_child(int watch, const std::vector<Setting> &settings,
                         const std::function<void(VkCtx *c, u64 heap)> &body, bool *skipped = nullptr);

// A CPU-visible pool over [addr, addr+size) backed as the pool code backs it.
PoolRec *backed(VkCtx *c, u64 addr, u64 size);
// Forgets the shadow and destroys the record, as finalising a pool does.
void retire(VkCtx *c, PoolRec *r);

// The timeline value the recording on this thread answers (0: outside a replay).
void recording(u64 fence);
// Lists r for a sync as the address resolve does, and syncs for fence.
void touch_sync(PoolRec *r, u64 fence);
// Counters of the syncs, read under their lock.
ShadowStats stats(void);
// The pools listed for a sync now (both lists).
int listed(void);

// Pending GPU writes put in place by hand; pend_clear frees their bases and empties the list.
void pend(const SRange &e);
void pend_clear(void);

// The shadow's bytes of guest range [a, a+n) as the CPU sees them, and as the GPU reads them.
std::vector<u8> shadow_bytes(const PoolRec *r, u64 a, u64 n);
std::vector<u8> gpu_read(VkCtx *c, const PoolRec *r, u64 a, u64 n);

// Writes n bytes of value v at guest address a.
void fill(u64 a, u64 n, u8 v);

struct WatchCase {
  const char *name;
  int watch;
};
extern const WatchCase kWatches[2];
inline void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }

}  // namespace shd
