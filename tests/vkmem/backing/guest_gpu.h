// Guest memory and the software GPU together, in a child process per test: pools over the
// guest heap, backed by the real backing code.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"

namespace bkt {

// Runs body in a fresh child with a 16 MiB guest heap (heap: its start) and the device up (with
// validation, which must report no error), the
// write watch forced to back end watch when it is not 0. The child's gtest checks count there; a
// failure fails the test. Returns what the child wrote; skipped is set when the back end is
// missing here.
std::string guest_gpu(int watch, const std::function<void(VkCtx *c, u64 heap)> &body, bool *skipped = nullptr);

// A zeroed CPU-visible pool record over [lo, lo+size), as the pool code makes one.
PoolRec *cpu_rec(u64 lo, u64 size, u32 flags = 0x24);

// Writes len bytes (byte, byte+1, ...) at a guest address.
void pattern(u64 addr, u64 len, u8 byte);
std::vector<u8> guest_bytes(u64 addr, u64 len);

// Copies data into buf at offset on the GPU and waits for it.
void gpu_write(VkCtx *c, VkBuffer buf, u64 offset, const std::vector<u8> &data);

int count(const std::string &s, const std::string &part);

}  // namespace bkt
