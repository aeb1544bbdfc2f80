// Pending GPU writes over guest memory without a device: pools whose shadow is a host buffer,
// indexed as the pool code indexes them, in a fresh child process per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/mem/pool/vk_pool_int.h"

namespace wbt {

constexpr u64 kPage = 4096;

// The timeline value the recording thread answers (vk_hooks.exec_recording_fence).
extern std::atomic<u64> recording;

// Runs body in a fresh child with 4 MiB of committed guest heap at heap, shadow storage on and
// the recording hook set. The child's gtest checks count there; a failure fails the test.
// Returns what the child wrote.
std::string in_child(const std::function<void(u64 heap)> &body);

// A shadowed CPU-visible pool over [lo, lo+size) (page-aligned) whose shadow is shadow (size
// bytes), indexed like a pool the pool code made.
PoolRec *shadowed(u64 lo, u64 size, u8 *shadow);
// Takes r out of the index, as finalising its pool does first.
void unindex(PoolRec *r);

// The GPU write [lo, lo+size) noted while recording timeline value fence.
void note(u64 lo, u64 size, u64 fence);
// A sync's part boundary: new writes join the pending list, the part counter advances and the
// part's merge writes get their bases.
void part_boundary();
// Pending writes (new ones included) and their fences in list order.
std::vector<u64> pending_fences();

void fill(u64 addr, u64 n, u8 byte);
std::vector<u8> guest(u64 addr, u64 n);

}  // namespace wbt
