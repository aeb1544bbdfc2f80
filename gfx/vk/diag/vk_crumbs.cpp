// GPU breadcrumbs: the choice of path (NVIDIA checkpoints, else AMD buffer markers into a small
// host-visible buffer), the marks and their ring slots, and the hook entries.
#include "gfx/vk/diag/vk_crumbs.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_crumbs_int.h"
#include "gfx/vk/rec/vk_rec.h"

// Numbers pieces of GPU work and leaves two traces of each: a description in a host ring, and an
// id the GPU itself writes when it reaches the start and the end. vk_crumbs_init picks the path by
// filling either set_checkpoint or write_marker, and gpu_write follows whichever is set.
// vk_crumb_begin draws an id from a shared counter, fills the slot and records the start; the
// caller hands that id back to vk_crumb_end. Id 0 stands for "no mark" throughout, so a begin that
// declines needs no special handling by its caller.
CrumbState crumbs;

namespace {

// The last draw mark this thread began and the command buffer it went into; vk_crumb_draw needs
// both to close it in the right place.
struct PrevDraw {
  u32 id;
  VkCommandBuffer cb;
};
thread_local PrevDraw prev;

const char *ab_text(void) { return crumbs.mode == 2 ? " in the B blocks (KZV_AB)" : ""; }

int marker_start(VkCtx *ctx) {
  crumbs.write_marker = (PFN_vkCmdWriteBufferMarkerAMD)vkGetDeviceProcAddr(ctx->device, "vkCmdWriteBufferMarkerAMD");
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Four 32-bit words: start and end for upload batches, then start and end for the other kinds.
  bi.size = 16;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  // Coherent memory lets the host read the words after a hang without invalidating a mapped range
  // first.
  ai.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  VmaAllocation alloc = nullptr;
  VmaAllocationInfo info{};
  if (!crumbs.write_marker ||
      vmaCreateBuffer(ctx->vma, &bi, &ai, &crumbs.buf, &alloc, &info) != VK_SUCCESS || !info.pMappedData) {
    // alloc is set here only when the buffer was created but came back without a mapping; the
    // other failures leave nothing to destroy.
    if (alloc) vmaDestroyBuffer(ctx->vma, crumbs.buf, alloc);
    crumbs.buf = VK_NULL_HANDLE;
    crumbs.write_marker = nullptr;
    rt_log("vk: GPU breadcrumbs unavailable (no marker buffer)");
    return 0;
  }
  crumbs.alloc = alloc;
  crumbs.words = (volatile u32 *)info.pMappedData;
  // Zero reads as "nothing yet" in the reports, so the words must be cleared before the GPU writes
  // its first id.
  for (int i = 0; i < 4; i++) crumbs.words[i] = 0;
  return 1;
}

// The GPU side of a mark's start (end 0) or end (end 1).
void gpu_write(VkCommandBuffer cb, int kind, u32 id, int end) {
  if (crumbs.set_checkpoint) {
    // The checkpoint pointer is never dereferenced; it carries the id and the end bit as a number.
    // Mark 5 gives 10 at its start and 11 at its end, and widening to 64 bits first keeps large
    // ids from overflowing.
    rec_checkpoint(crumbs.set_checkpoint, cb, (const void *)(uintptr_t)(2 * (u64)id + (u64)end));
  } else if (crumbs.write_marker) {
    // Upload batches use bytes 0 and 4, the other kinds 8 and 12, which the report reads back as
    // words 0 to 3.
    const VkDeviceSize off = (kind == 2 ? 0 : 8) + (end ? 4 : 0);
    // Top of pipe lets the start be written without waiting for earlier work, while bottom of pipe
    // holds the end back until the commands before it have completed.
    rec_marker(crumbs.write_marker, cb, end ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
               crumbs.buf, off, id);
  }
}

}  // namespace

void vk_crumbs_init(void) {
  crumbs.mode = rt_knob("GPU_CRUMBS", "1");
  crumbs.draws = rt_knob("GPU_CRUMBS_DRAW", "0");
  VkCtx *ctx = vk_ctx();
  if (!ctx || !crumbs.mode) return;
  if (ctx->has_nv_checkpoints) {
    crumbs.set_checkpoint = (PFN_vkCmdSetCheckpointNV)vkGetDeviceProcAddr(ctx->device, "vkCmdSetCheckpointNV");
    crumbs.active = crumbs.set_checkpoint != nullptr;
    rt_log("vk: GPU breadcrumbs %s%s: upload batches, render passes and dispatches as NVIDIA checkpoints "
           "(KZV_GPU_CRUMBS=0 turns them off)",
           crumbs.active ? "on" : "unavailable", crumbs.active ? ab_text() : "");
    return;
  }
  if (!ctx->has_buffer_marker) {
    rt_log("vk: GPU breadcrumbs unavailable (no VK_AMD_buffer_marker or VK_NV_device_diagnostic_checkpoints)");
    return;
  }
  if (!marker_start(ctx)) return;
  crumbs.active = 1;
  rt_log("vk: GPU breadcrumbs on%s: upload batches, render passes, dispatches%s (KZV_GPU_CRUMBS=0 turns them off)",
         ab_text(), crumbs.draws ? " and draws (KZV_GPU_CRUMBS_DRAW)" : "");
}

// Has to run while the device and its allocator still exist. Clearing active turns later begins
// and ends into no-ops.
void vk_crumbs_release(void) {
  VkCtx *ctx = vk_ctx();
  if (crumbs.buf && ctx && crumbs.alloc) vmaDestroyBuffer(ctx->vma, crumbs.buf, (VmaAllocation)crumbs.alloc);
  crumbs.buf = VK_NULL_HANDLE;
  crumbs.alloc = nullptr;
  crumbs.words = nullptr;
  crumbs.set_checkpoint = nullptr;
  crumbs.write_marker = nullptr;
  crumbs.active = 0;
}

u32 vk_crumb_begin(VkCommandBuffer cb, int kind, u32 w, u32 h, u32 d, u32 ncolor, const VkFormat *color,
                   VkFormat depth) {
  // In mode 2 marks are made only while rt_ab() is nonzero.
  if (!cb || !crumbs.active || !crumbs.mode || (crumbs.mode == 2 && !rt_ab())) return 0;
  u32 id = crumbs.seq.fetch_add(1, std::memory_order_relaxed) + 1;
  // After 0xFFFFFFFF the counter wraps to 0, which means "no mark", so that value is skipped and
  // the next mark gets 1.
  if (id == 0) id = crumbs.seq.fetch_add(1, std::memory_order_relaxed) + 1;
  // The mask works because the ring size is a power of two: with 4096 slots, id 4097 reuses slot
  // 1.
  CrumbMark &m = crumbs.ring[id & (kCrumbRing - 1)];
  m.id.store(0, std::memory_order_relaxed);
  // Keeps the cleared id ahead of the body writes, so a reader that copied a half-written body
  // finds the id changed on its second look.
  std::atomic_thread_fence(std::memory_order_release);
  CrumbBody &b = m.b;
  b = CrumbBody{};
  b.kind = (u8)kind;
  b.ncolor = (u8)(ncolor < 8 ? ncolor : 8);
  b.frame = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED);
  b.w = w, b.h = h, b.d = d;
  b.depth = depth;
  if (color) memcpy(b.color, color, b.ncolor * sizeof *color);
  // The release store publishes the finished body, before the command that makes the GPU write
  // this id is recorded.
  m.id.store(id, std::memory_order_release);
  gpu_write(cb, kind, id, 0);
  return id;
}

u32 vk_crumb_op(VkCommandBuffer cb, const char *what, u32 w, u32 h) {
  const u32 id = vk_crumb_begin(cb, 3, w, h, 0, 0, nullptr, VK_FORMAT_UNDEFINED);
  // Only the pointer is kept, so the string must live as long as a report may describe this mark.
  if (id) crumbs.ring[id & (kCrumbRing - 1)].b.what = what;
  return id;
}

// Checks active but not the mode 2 condition, so a mark begun in a B block still gets its end
// after the block is over.
void vk_crumb_end(VkCommandBuffer cb, int kind, u32 id) {
  if (!id || !cb || !crumbs.active) return;
  gpu_write(cb, kind, id, 1);
}

void vk_crumb_cs(u32 id, const u8 *cs) {
  if (!id || !cs) return;
  CrumbBody &b = crumbs.ring[id & (kCrumbRing - 1)].b;
  memcpy(b.key[0], cs, 32);
  // For a dispatch this flag means that key[0] was filled in; the report prints "?" as the key
  // without it.
  b.has_fs = 1;
}

void vk_crumb_draw(VkCommandBuffer cb, const u8 *vs, const u8 *fs, u32 count) {
  if (!crumbs.draws) return;
  // A draw has no end call of its own: the next draw on this thread closes it, and only if it goes
  // into the same command buffer.
  if (prev.id && prev.cb == cb && crumbs.active) gpu_write(cb, 4, prev.id, 1);
  const u32 id = vk_crumb_begin(cb, 4, 0, 0, 0, 0, nullptr, VK_FORMAT_UNDEFINED);
  if (id) {
    CrumbBody &b = crumbs.ring[id & (kCrumbRing - 1)].b;
    if (vs) memcpy(b.key[0], vs, 32);
    b.has_fs = fs != nullptr;
    if (fs) memcpy(b.key[1], fs, 32);
    b.w = count;
  }
  // Stored even when id is 0, so the draw just closed is not closed a second time.
  prev = {id, cb};
}

void vk_crumb_draw_ind(u64 ind, u64 count, u32 max) {
  if (!crumbs.draws || !prev.id) return;
  CrumbMark &m = crumbs.ring[prev.id & (kCrumbRing - 1)];
  // The slot may have passed to a later mark since the draw began; the arguments would then be
  // attached to the wrong mark.
  if (m.id.load(std::memory_order_acquire) != prev.id) return;
  m.b.ind = ind;
  m.b.ind_count = count;
  // Draw marks have no height, so h carries the maximum draw count.
  m.b.h = max;
}

void vk_crumbs_install(void) {
  VkHooks &h = vk_hooks;
  h.crumbs_init = vk_crumbs_init;
  h.crumbs_release = vk_crumbs_release;
  h.crumbs_report = vk_crumbs_report;
  h.crumbs_report_hang = vk_crumbs_report_hang;
  // A dispatch's mark brings its compute program's key where a pass's brings its formats.
  h.crumb_begin = [](VkCommandBuffer cb, int kind, u32 w, u32 hh, u32 d, u32 ncolor, const void *colors,
                     int depth) -> u32 {
    // The hook's colors argument is untyped: for a dispatch it points to a 32-byte program key,
    // otherwise to an array of formats.
    if (kind == 1) {
      const u32 id = vk_crumb_begin(cb, 1, w, hh, d, 0, nullptr, VK_FORMAT_UNDEFINED);
      vk_crumb_cs(id, (const u8 *)colors);
      return id;
    }
    return vk_crumb_begin(cb, kind, w, hh, d, ncolor, (const VkFormat *)colors, (VkFormat)depth);
  };
  h.crumb_op = vk_crumb_op;
  h.crumb_end = vk_crumb_end;
  h.crumb_draws_on = [] { return __atomic_load_n(&crumbs.draws, __ATOMIC_RELAXED); };
  h.crumb_draw = vk_crumb_draw;
  h.crumb_draw_ind = vk_crumb_draw_ind;
}

void vk_crumbs_test_start(int mode, int draws, PFN_vkCmdWriteBufferMarkerAMD write, volatile u32 *words) {
  vk_crumbs_test_reset();
  crumbs.mode = mode;
  crumbs.draws = draws;
  crumbs.write_marker = write;
  crumbs.words = words;
  crumbs.active = 1;
}

void vk_crumbs_test_reset(void) {
  crumbs.mode = crumbs.draws = crumbs.active = 0;
  crumbs.set_checkpoint = nullptr;
  crumbs.write_marker = nullptr;
  crumbs.buf = VK_NULL_HANDLE;
  crumbs.alloc = nullptr;
  crumbs.words = nullptr;
  crumbs.seq.store(0);
  crumbs.done.store(0);
  for (CrumbMark &m : crumbs.ring) m.id.store(0, std::memory_order_relaxed);
  prev = {};
}

// vk_crumb_begin adds one to the counter's old value, hence the minus one. Passing 0xFFFFFFFF
// makes the next mark take that id and the one after it 1, which exercises the wrap.
void vk_crumbs_test_seq(u32 next) { crumbs.seq.store(next - 1); }
