// Guest memory for the write-watch generation tests. Each case runs in a child of its own that
// chooses the write-watch back end before it reserves the layout (a reservation keeps the back end
// it was made with), so the test process itself must not reserve guest memory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/plat_types.h"

constexpr u64 kPage = 4096;
constexpr u64 kMiB = 1ull << 20;
constexpr u64 kRegion = 2 * kMiB;
// The committed part of the heap each child starts with.
constexpr u64 kHeapBytes = 96 * kMiB;

// "trap" or "kernel".
const char *backend_name(int backend);

// Fixture of the cases that run on a write-watch back end: skips one this kernel lacks.
class WatchBackend : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override;
};

// Runs body in a child on that back end, with kHeapBytes of committed heap at heap(); the
// child's gtest checks count there, and a failed one fails the test. Returns what it wrote.
std::string wgen_child(int backend, const std::function<void()> &body);

// The start of the heap (in a child).
u64 heap();
// Stores one byte into every page of [a, a+n) with plain stores, as game code would.
void touch(u64 a, u64 n);
// Pages of [lo, hi) whose any-write (cpu 0) or CPU-write (cpu 1) stamp is above since.
u64 stamped(u64 lo, u64 hi, u64 since, int cpu);
// The generation a consumer would remember now (also resets the write watch of [a, a+n)).
u64 baseline(u64 a, u64 n);
// One submission as the mirror code makes it: raise the epoch, snapshot [r0, r1] for it and
// run the freeze pass; the candidates left.
int epoch_step(u64 r0, u64 r1);
