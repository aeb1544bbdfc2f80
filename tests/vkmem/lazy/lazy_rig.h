// Guest memory for the merge-base tests: each case runs in a child of its own with a committed
// heap, pool records whose shadow is a host copy of their guest bytes, and pending GPU writes
// made by hand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_int.h"

namespace lzt {

constexpr u64 kPage = 4096;
constexpr u64 kKiB = 1024;
constexpr u64 kMiB = 1024 * kKiB;
// The committed heap of each child.
constexpr u64 kHeap = 40 * kMiB;

// Runs body in a fresh child (write watch forced to back end watch when it is not 0) with kHeap
// bytes of committed heap starting at heap. The child's gtest checks count there and a failure
// fails the test, as does a sanitizer report. env is set in the child first ("NAME=value").
// Returns what the child wrote. Cases that need base traps call need_traps() first.
std::string guest(const std::function<void(u64 heap)> &body, const std::vector<std::string> &env = {},
                  int watch = 0);
// In a child: ends it (passing) when guest memory cannot trap pages here; the parent then
// skips the case when the output holds kNoTraps.
void need_traps();
constexpr const char *kNoTraps = "base traps are unavailable here";

// A shadowed pool record over [lo, lo+n) (page-aligned): its shadow, a host buffer, holds a copy
// of the guest bytes.
PoolRec *shadow_rec(u64 lo, u64 n);
// Guest bytes [a, a+n) set to seed, seed+1, ... (thawing first).
void fill(u64 a, u64 n, u8 seed);
std::vector<u8> bytes(u64 a, u64 n);

// Appends a pending GPU write to the pending list (shadow_lock held); returns its index. A merge
// write counts in n_want.
int pend(u64 lo, u64 hi, u64 part, PoolRec *pool, u8 merge, u64 fence = 1) REQUIRES(shadow_lock);

// Number of occurrences of part in s.
int count(const std::string &s, const std::string &part);

}  // namespace lzt
