// Packet writes of the command recorder against memcpy of the same bytes. The recorder thread
// runs, but its Vulkan table is all no-ops, so what is measured is the producer's path: the
// ownership test, the reservation, the zero fill, the record and array copies and the publish.
// The memcpy side copies the same packet sizes, one piece per packet, into a ring-sized buffer.
// Counters: bytes_per_second is the writers', memcpy_MBps the copy's and ratio = writers / memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/vk/rec/rec_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_clock.h"

namespace {

template <class F>
struct Noop;
template <class R, class... A>
struct Noop<R(VKAPI_PTR *)(A...)> {
  static R VKAPI_CALL fn(A...) {}
};
#define NOOP(m) Noop<decltype(RecVk::m)>::fn
const RecVk kNoops = {
    NOOP(BeginQuery), NOOP(BeginRendering), NOOP(BindDescriptorSets), NOOP(BindIndexBuffer), NOOP(BindPipeline),
    NOOP(BindVertexBuffers2), NOOP(BlitImage), NOOP(ClearAttachments), NOOP(ClearColorImage),
    NOOP(ClearDepthStencilImage), NOOP(CopyBuffer), NOOP(CopyBufferToImage), NOOP(CopyImage),
    NOOP(CopyImageToBuffer), NOOP(Dispatch), NOOP(DispatchIndirect), NOOP(Draw), NOOP(DrawIndexed),
    NOOP(DrawIndexedIndirect), NOOP(DrawIndexedIndirectCount), NOOP(DrawIndirect), NOOP(DrawIndirectCount),
    NOOP(EndQuery), NOOP(EndRendering), NOOP(FillBuffer), NOOP(PipelineBarrier2), NOOP(PushConstants),
    NOOP(ResetQueryPool), NOOP(ResolveImage), NOOP(SetBlendConstants), NOOP(SetCullMode), NOOP(SetDepthBias),
    NOOP(SetDepthBiasEnable), NOOP(SetDepthCompareOp), NOOP(SetDepthTestEnable), NOOP(SetDepthWriteEnable),
    NOOP(SetFrontFace), NOOP(SetPrimitiveRestartEnable), NOOP(SetPrimitiveTopology),
    NOOP(SetRasterizerDiscardEnable), NOOP(SetScissorWithCount), NOOP(SetStencilCompareMask), NOOP(SetStencilOp),
    NOOP(SetStencilReference), NOOP(SetStencilTestEnable), NOOP(SetStencilWriteMask), NOOP(SetViewportWithCount),
    NOOP(WriteTimestamp), NOOP(WriteTimestamp2),
};
#undef NOOP

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xB0B0;

// One draw as the replay records it: pipeline, sets with dynamic offsets, vertex buffers,
// viewport, scissor, push constants and the draw.
void draw_batch(int draws) {
  static const VkDescriptorSet sets[2] = {(VkDescriptorSet)(uintptr_t)1, (VkDescriptorSet)(uintptr_t)2};
  static const u32 offs[2] = {256, 512};
  static const VkBuffer vb[2] = {(VkBuffer)(uintptr_t)3, (VkBuffer)(uintptr_t)4};
  static const VkDeviceSize vo[2] = {0, 4096}, vs[2] = {1 << 16, 1 << 16}, vst[2] = {16, 32};
  static const VkViewport vp{0, 0, 1920, 1080, 0, 1};
  static const VkRect2D sc{{0, 0}, {1920, 1080}};
  static const u8 pc[64] = {};
  for (int i = 0; i < draws; i++) {
    rc_vkCmdBindPipeline(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipeline)(uintptr_t)(i & 7));
    rc_vkCmdBindDescriptorSets(kCb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)(uintptr_t)5, 0, 2, sets, 2,
                               offs);
    rc_vkCmdBindVertexBuffers2(kCb, 0, 2, vb, vo, vs, vst);
    rc_vkCmdSetViewportWithCount(kCb, 1, &vp);
    rc_vkCmdSetScissorWithCount(kCb, 1, &sc);
    rc_vkCmdPushConstants(kCb, (VkPipelineLayout)(uintptr_t)5, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof pc, pc);
    rc_vkCmdDrawIndexed(kCb, 36, 1, 0, 0, 0);
  }
}

// The packet sizes in bytes of one draw, as written to the ring.
std::vector<u64> packet_sizes(void) {
  std::vector<u64> sizes;
  u64 p = rec_put_pos();
  draw_batch(1);
  rec_drain();
  for (u64 end = rec_put_pos(); p < end;) {
    u64 words = *rec_ring_word(p) >> 32;
    if (*rec_ring_word(p) & 0xFFFF) sizes.push_back(words * 8);
    p += words;
  }
  return sizes;
}

void BM_RecPacketWrites(benchmark::State &state) {
  const int draws = 64;
  rec_vk_set(&kNoops);
  rec_begin(kCb);
  if (!rec_owned(kCb)) {
    state.SkipWithError("the recorder is off (KZV_VK_RECORDER)");
    rec_vk_set(nullptr);
    return;
  }
  std::vector<u64> sizes = packet_sizes();
  u64 batch_bytes = 0;
  for (u64 s : sizes) batch_bytes += s * draws;

  u64 words0 = rec_stat(RS_WORDS);
  u64 w0 = plat_now_ns();
  for (auto _ : state) draw_batch(draws);
  double rec_s = (double)(plat_now_ns() - w0) / 1e9;
  rec_end();
  u64 bytes = (rec_stat(RS_WORDS) - words0) * 8;
  state.SetBytesProcessed((i64)bytes);
  rec_vk_set(nullptr);

  // The same bytes with memcpy, packet by packet, into a buffer as large as the ring.
  static std::vector<u8> ring(REC_RING_WORDS * 8), src(1 << 16, 0x5A);
  u64 at = 0;
  u64 t0 = plat_now_ns();
  for (i64 it = 0; it < (i64)state.iterations(); it++) {
    for (int d = 0; d < draws; d++)
      for (u64 s : sizes) {
        if (at + s > ring.size()) at = 0;
        memcpy(ring.data() + at, src.data(), s);
        at += s;
      }
    benchmark::ClobberMemory();
  }
  double copy_s = (double)(plat_now_ns() - t0) / 1e9;
  double copy_bps = copy_s > 0 ? (double)batch_bytes * (double)state.iterations() / copy_s : 0;
  state.counters["memcpy_MBps"] = copy_bps / 1e6;
  double rec_bps = rec_s > 0 ? (double)bytes / rec_s : 0;
  state.counters["ratio"] = copy_bps > 0 ? rec_bps / copy_bps : 0;
}
BENCHMARK(BM_RecPacketWrites)->Unit(benchmark::kMicrosecond);

}  // namespace
