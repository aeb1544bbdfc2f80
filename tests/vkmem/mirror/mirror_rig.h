// A device with mirrors on over guest memory, for one child process: pools in the heap, and
// submissions scripted in the test's own command buffers the way the command execution drives
// the mirrors (begin, binds, GPU writes, end; the prologue's buffer goes first).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "tests/support/child.h"

// Runs body in a fresh child whose write watch uses back end watch and whose guest layout has a
// committed heap of heap_bytes; the device is up with mirrors on. Returns the child's output; a
// failed check in the child fails the test.
std::string mirror_child(int watch, u64 heap_bytes, const std::function<void()> &body);
// Why the back end cannot run here, or null.
const char *mirror_watch_missing(int watch);
const char *watch_name(int watch);

u64 heap_base(void);
inline volatile u8 &guest(u64 a) { return *(volatile u8 *)(uintptr_t)a; }

// A CPU-visible pool over [addr, addr + size) with its record and a span over the whole of it.
struct TPool {
  pool_t p{};
  VkMemSpan sp{};
  PoolRec *rec() const { return sp.pool; }
};
void tpool_init(TPool *t, u64 addr, u64 size);

// A host-visible buffer the GPU copies into, read after the submission.
struct Readback {
  VkBuffer buf = VK_NULL_HANDLE;
  void *alloc = nullptr;
  const u8 *map = nullptr;
};
void readback_make(Readback *rb, u64 size);

// One submission: begin, body into the recorded buffer, end, prologue into its own buffer; both
// submitted (prologue first) and waited for, then the timeline is moved past the value given to
// the end, and every completion callback up to it has run.
void mirror_submit(const std::function<void(VkCommandBuffer)> &body);
// The same for a submission sent in parts: each part's prologue goes before it; the end is
// recorded at the end of the last part.
void mirror_submit_parts(const std::vector<std::function<void(VkCommandBuffer)>> &parts);
// A one-part submission sent and executed, whose timeline value is not reached yet: its
// completion callbacks (the merge among them) wait for mirror_complete. Returns its value.
u64 mirror_submit_open(const std::function<void(VkCommandBuffer)> &body);
void mirror_complete(u64 fence);
// The steps of one part: the body recorded (with the end for end_fence unless 0); the prologue
// recorded into its own buffer; both sent, prologue first, and waited for.
void mirror_record_part(const std::function<void(VkCommandBuffer)> &body, u64 end_fence);
void mirror_prologue_part(void);
void mirror_send_part(void);
// The span of t bound for this submission (vk_mem_use).
VkMemSpan mirror_bind(TPool *t);
// A GPU fill through the span, noted as a GPU write.
void gpu_fill(VkCommandBuffer cb, const VkMemSpan &sp, u64 off, u64 size, u32 value);
// The GPU's write of [addr, addr+size) has completed, as the write-back tracking tells it. A real
// GPU's writes into host memory are not seen by the write watch; the software driver's are, so
// the watch is reset over the range first.
void gpu_done(u64 addr, u64 size);
