// Internals of the command recorder shared by its files, and the hooks its tests and benchmarks
// use. Not for other components: they go through vk_rec.h.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// The ring: a power-of-two count of 64-bit words; a position counts words written since start and
// never wraps, its index is the position masked.
constexpr u64 REC_RING_WORDS = 1ull << 21;
constexpr u64 REC_RING_MASK = REC_RING_WORDS - 1;
// A payload of bytes is refused when bytes + 7 reaches this: a packet stays within a quarter of the
// ring, so a reservation always finds room once the recorder has caught up.
constexpr u64 REC_PAYLOAD_LIMIT = 0x400000;
constexpr u32 REC_OP_MAX = 60;

// Statistics, in the order the statistics line and the tests read them.
enum RecStat {
  RS_PACKETS = 0,  // packets written (pads not counted)
  RS_WORDS,        // their words, headers included
  RS_DRAINS,
  RS_FALLBACKS,  // drains for a command that could not be packed
  RS_DRAIN_NS,
  RS_FULL_WAITS,  // reservations that found the ring full
  RS_FULL_NS,
  RS_PARTS,     // rec_begin calls
  RS_PARTS_ON,  // parts the recorder owned
  RS_N_,
};

// Every Vulkan command the recorder forms make, on either path, goes through this table, so a
// test can watch both the direct calls and those the recorder thread makes. The commands reached
// through pointers loaded at device set-up are called through the pointer their caller gives.
struct RecVk {
  PFN_vkCmdBeginQuery BeginQuery;
  PFN_vkCmdBeginRendering BeginRendering;
  PFN_vkCmdBindDescriptorSets BindDescriptorSets;
  PFN_vkCmdBindIndexBuffer BindIndexBuffer;
  PFN_vkCmdBindPipeline BindPipeline;
  PFN_vkCmdBindVertexBuffers2 BindVertexBuffers2;
  PFN_vkCmdBlitImage BlitImage;
  PFN_vkCmdClearAttachments ClearAttachments;
  PFN_vkCmdClearColorImage ClearColorImage;
  PFN_vkCmdClearDepthStencilImage ClearDepthStencilImage;
  PFN_vkCmdCopyBuffer CopyBuffer;
  PFN_vkCmdCopyBufferToImage CopyBufferToImage;
  PFN_vkCmdCopyImage CopyImage;
  PFN_vkCmdCopyImageToBuffer CopyImageToBuffer;
  PFN_vkCmdDispatch Dispatch;
  PFN_vkCmdDispatchIndirect DispatchIndirect;
  PFN_vkCmdDraw Draw;
  PFN_vkCmdDrawIndexed DrawIndexed;
  PFN_vkCmdDrawIndexedIndirect DrawIndexedIndirect;
  PFN_vkCmdDrawIndexedIndirectCount DrawIndexedIndirectCount;
  PFN_vkCmdDrawIndirect DrawIndirect;
  PFN_vkCmdDrawIndirectCount DrawIndirectCount;
  PFN_vkCmdEndQuery EndQuery;
  PFN_vkCmdEndRendering EndRendering;
  PFN_vkCmdFillBuffer FillBuffer;
  PFN_vkCmdPipelineBarrier2 PipelineBarrier2;
  PFN_vkCmdPushConstants PushConstants;
  PFN_vkCmdResetQueryPool ResetQueryPool;
  PFN_vkCmdResolveImage ResolveImage;
  PFN_vkCmdSetBlendConstants SetBlendConstants;
  PFN_vkCmdSetCullMode SetCullMode;
  PFN_vkCmdSetDepthBias SetDepthBias;
  PFN_vkCmdSetDepthBiasEnable SetDepthBiasEnable;
  PFN_vkCmdSetDepthCompareOp SetDepthCompareOp;
  PFN_vkCmdSetDepthTestEnable SetDepthTestEnable;
  PFN_vkCmdSetDepthWriteEnable SetDepthWriteEnable;
  PFN_vkCmdSetFrontFace SetFrontFace;
  PFN_vkCmdSetPrimitiveRestartEnable SetPrimitiveRestartEnable;
  PFN_vkCmdSetPrimitiveTopology SetPrimitiveTopology;
  PFN_vkCmdSetRasterizerDiscardEnable SetRasterizerDiscardEnable;
  PFN_vkCmdSetScissorWithCount SetScissorWithCount;
  PFN_vkCmdSetStencilCompareMask SetStencilCompareMask;
  PFN_vkCmdSetStencilOp SetStencilOp;
  PFN_vkCmdSetStencilReference SetStencilReference;
  PFN_vkCmdSetStencilTestEnable SetStencilTestEnable;
  PFN_vkCmdSetStencilWriteMask SetStencilWriteMask;
  PFN_vkCmdSetViewportWithCount SetViewportWithCount;
  PFN_vkCmdWriteTimestamp WriteTimestamp;
  PFN_vkCmdWriteTimestamp2 WriteTimestamp2;
};

// The loader's functions.
const RecVk *rec_vk_loader(void);
// The table in use (acquire: a replaced table is read whole).
extern std::atomic<const RecVk *> rec_vk;

// The state the producer (rec_ring.cpp) and the recorder thread (rec_thread.cpp) share.
extern u64 rec_ring[REC_RING_WORDS];
extern std::atomic<u64> rec_head;      // published position (producer stores, release)
extern std::atomic<u64> rec_tail;      // consumed position (recorder stores, release)
extern std::atomic<u32> rec_sleeping;  // 1 while the recorder is about to wait or waits
extern std::atomic<VkCommandBuffer> rec_cb;  // the owned command buffer
extern std::atomic<u64> rec_sleep_ns;        // longest sleep of the recorder
// Starts the recorder thread at the calling thread's priority; 0 when it cannot be had.
int rec_thread_start(void);
// Wakes the recorder if it sleeps. The caller has just published rec_head; the full fence orders
// that store before the read of the flag (the recorder sets the flag, then fences, then reads
// rec_head), so one of the two always sees the other and no wake-up is lost.
void rec_wake(void);
inline void rec_pause(void) { __builtin_ia32_pause(); }

// Runs one packet's Vulkan call on cb (the recorder thread; op 1..60).
void rec_make(u32 op, VkCommandBuffer cb, const u64 *payload);

// Loose words of the packet being written, for the submission diff: word indexes from the payload
// start. Written by the producer only.
constexpr int REC_LOOSE_MAX = 256;
extern u32 rec_lz[REC_LOOSE_MAX];
extern int rec_nlz;
inline void rec_loose_add(u32 word) {
  if (rec_nlz < REC_LOOSE_MAX) rec_lz[rec_nlz++] = word;
}

// Statistics: written by the producer only, so a plain load and store suffice; other threads read
// whole values.
extern std::atomic<u64> rec_stats[RS_N_];
inline void rec_stat_add(RecStat s, u64 v) {
  rec_stats[s].store(rec_stats[s].load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}
inline u64 rec_stat(RecStat s) { return rec_stats[s].load(std::memory_order_relaxed); }

// ---- Test and benchmark hooks ----

// Replaces the dispatch table (null: the loader's); returns the one it replaces. Call between
// parts, with the ring empty.
const RecVk *rec_vk_set(const RecVk *t);
// Drains and ends an open part, zeroes the statistics and lets the next rec_begin read the knobs
// again. A running recorder thread is kept.
void rec_test_rearm(void);
// As at process start: no thread, no part, empty ring, knobs unread. Only for a child process
// right after fork (the parent's recorder thread does not exist there).
void rec_test_fresh(void);
// 1 once a recorder thread has been started.
int rec_test_has_thread(void);
// 1 while the recorder thread waits (or is about to wait) for a wake-up.
int rec_test_sleeping(void);
// How long the recorder thread sleeps at most before it looks at the ring again (default 2 ms).
// With UINT64_MAX a missed wake-up would stall it for good, which is what a test of the wake-up
// wants to see.
void rec_test_sleep_ns(u64 ns);
// The published and consumed positions.
u64 rec_test_head(void);
u64 rec_test_tail(void);
// The loose words handed to the submission diff with the last published packet.
int rec_test_loose(const u32 **words);
