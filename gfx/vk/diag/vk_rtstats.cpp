// The render-target statistics' recording side: which frames, which targets and storage images,
// their copies into host buffers, and the three workers that take them once the GPU is done.
#include "gfx/vk/diag/vk_rtstats.h"

#include <vk_mem_alloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_dump.h"
#include "gfx/vk/diag/vk_rtstats_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

// Carries a target's texels from the command buffer to a scan on the host. A pass end or dispatch
// in a wanted frame ends up in copy, which records the transfer and ties a job to the submission's
// fence. When that completes, job_ready queues the job, and a worker scans it and frees it with
// its buffer. rs_lock guards the queue, the stop flag and pending, which counts jobs from
// recording until they are freed and is what a flush waits on.
std::atomic<int> vk_rtstats_on;

namespace {

using ll = long long;

// Limit on readback bytes not yet scanned. A 1920x1080 target of 4 bytes a texel takes 8,294,400
// bytes, so 64 of them fit.
constexpr u64 kInflightMax = 536870912;

std::atomic<u32> every{60};
PlatThread *workers[3];
PlatCond q_cv, idle_cv;
RsJob *q_head GUARDED_BY(rs_lock);
RsJob *q_tail GUARDED_BY(rs_lock);
int stop GUARDED_BY(rs_lock);
u64 pending GUARDED_BY(rs_lock);
std::atomic<u64> rs_inflight, made, skipped;

// Takes the job from the fence's callback list and appends it at the tail, so jobs are scanned in
// completion order; from here on a worker owns it.
void job_ready(void *arg) {
  RsJob *j = (RsJob *)arg;
  plat_mutex_lock(&rs_lock);
  j->next = nullptr;
  if (q_tail)
    q_tail->next = j;
  else
    q_head = j;
  q_tail = j;
  plat_mutex_unlock(&rs_lock);
  plat_cond_signal(&q_cv);
}

// Stop only matters once the queue is empty, so jobs already queued are still scanned before a
// worker leaves.
void worker(void *) {
  for (;;) {
    plat_mutex_lock(&rs_lock);
    while (!q_head && !stop) plat_cond_wait(&q_cv, &rs_lock);
    RsJob *j = q_head;
    if (!j) {
      plat_mutex_unlock(&rs_lock);
      return;
    }
    q_head = j->next;
    if (!q_head) q_tail = nullptr;
    // Released before the scan, since rs_scan takes rs_lock itself and the other workers can go on
    // meanwhile.
    plat_mutex_unlock(&rs_lock);
    // On memory that is not host-coherent the CPU could otherwise read stale cache contents.
    vmaInvalidateAllocation(dvma(), (VmaAllocation)j->alloc, 0, VK_WHOLE_SIZE);
    rs_scan(j);
    vmaDestroyBuffer(dvma(), j->buf, (VmaAllocation)j->alloc);
    rs_inflight -= j->bytes;
    free(j);
    plat_mutex_lock(&rs_lock);
    // Counted down only after the buffer is gone and its bytes are returned, so a finished flush
    // implies both.
    if (--pending == 0) plat_cond_broadcast(&idle_cv);
    plat_mutex_unlock(&rs_lock);
  }
}

// Uses the frame counter plus one, the same number a job carries: with every at 60, a counter of
// 59 is wanted.
int frame_wanted(void) {
  const u64 f = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) + 1;
  return f % every.load(std::memory_order_relaxed) == 0;
}

void copy(VkExec *ex, VkImage image, VkFormat format, VkImageAspectFlags aspect, u32 level, u32 layer, u32 w, u32 h,
          const char *tag) {
  const Fmt *f = fmt_of(format);
  if (!w || !h || !f) return;
  // A Vulkan buffer copy takes one of depth and stencil, so a combined target gives its depth
  // only; other mixes are left out.
  if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT)
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  else if (aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    return;
  const u64 bytes = (u64)w * h * f->bytes;
  // Over the limit the copy is dropped rather than waited for, and the log tells of the first drop
  // and then each thousandth.
  if (rs_inflight.load() + bytes > kInflightMax) {
    const u64 s = ++skipped;
    if (s == 1 || s % 1000 == 0)
      rt_log("rtstats: %lld of %lld copies skipped so far: over %llu MB in flight", (ll)s, (ll)(s + made.load()),
             512ull);
    return;
  }
  RsJob *j = (RsJob *)calloc(1, sizeof *j);
  if (!j) rt_fatal("rtstats: out of memory");
  if (!dvma_readback(bytes, &j->buf, &j->alloc, &j->map)) {
    free(j);
    return;
  }
  j->bytes = bytes;
  j->frame = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED) + 1;
  // The serial becomes part of the finding's identity in the scan; 0 stands for no program.
  j->prog = ex->prog ? ex->prog->serial : 0;
  j->f = f;
  j->w = w, j->h = h;
  snprintf(j->tag, sizeof j->tag, "%s", tag);
  // Makes earlier GPU writes visible to the copy. It is a memory barrier without a layout change,
  // so the image must already be in the general layout that the copy names.
  rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy r{};
  r.imageSubresource = {aspect, level, layer, 1};
  r.imageExtent = {w, h, 1};
  rc_vkCmdCopyImageToBuffer(ex->cb, image, VK_IMAGE_LAYOUT_GENERAL, j->buf, 1, &r);
  // Makes the copied bytes available to host reads once the fence has completed.
  rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  ex->recorded += 3;
  rs_inflight += bytes;
  made++;
  // Raised before the callback is registered: pending is unsigned, and a worker counting down
  // first would wrap it past zero.
  plat_mutex_lock(&rs_lock);
  pending++;
  plat_mutex_unlock(&rs_lock);
  vk_completion_add(ex->fence, job_ready, j);
}

// Multisampled images cannot be copied to a buffer, and the layout with blocks or depth slices is
// not handled here. Colour target i is also ruled out by bit i of fbl_mask, and depth by bit 8.
void target(VkExec *ex, const VkExecTarget &t, int fb_bit, const char *tag) {
  if (!t.image || t.samples > 1 || t.blocks || t.is3d || (ex->fbl_mask >> fb_bit & 1)) return;
  copy(ex, t.image, t.format, t.aspect, t.level, t.base_layer, t.width, t.height, tag);
}

}  // namespace

void vk_rtstats_init(void) {
  const char *v = cfg_get("KZV_RTSTATS");
  if (!v || !*v || strcmp(v, "0") == 0) return;
  // Text that gives no positive number still turns the checker on: "30" means one frame in 30,
  // "yes" one in 60.
  const long n = strtol(v, nullptr, 10);
  vk_rtstats_every(n > 0 ? (u32)n : 60);
  if (vk_rtstats_on) rt_log("rtstats: targets checked one frame in %u (nan, inf, constant)", every.load());
}

void vk_rtstats_every(u32 n) {
  // Stored before the early return, so a call while the workers run just changes the interval.
  every.store(n ? n : 1);
  if (vk_rtstats_on) return;
  int started = 0;
  // One started thread is enough to go on, as the workers share a single queue.
  for (PlatThread *&w : workers) started += (w = plat_thread_new(worker, nullptr, "rtstats")) != nullptr;
  if (!started) {
    rt_log("rtstats: cannot start its threads, off");
    return;
  }
  vk_rtstats_on = 1;
}

void vk_rtstats_pass_end(VkExec *ex) {
  if (!frame_wanted()) return;
  char tag[4];
  for (int i = 0; i < 8; i++) {
    snprintf(tag, sizeof tag, "t%d", i);
    target(ex, ex->color[i], i, tag);
  }
  target(ex, ex->depth, 8, "td");
}

void vk_rtstats_dispatch(VkExec *ex, const VkPipeInfo *info) {
  if (!info || !frame_wanted()) return;
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    // The slot's range is checked here because it indexes the image table below.
    if (b.kind != 3 || b.type != VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || !b.res || !(b.res->flags & 4) ||
        b.res->slot < 0 || b.res->slot >= 32)
      continue;
    const u64 h = ex->img[5][b.res->slot];
    if (!h) continue;
    view_t view{};
    int has_view = 0;
    // The low 20 bits of the handle are the texture's id.
    const VkTexImage *img = vk_texture_by_id((int)(h & 0xFFFFF), &view, &has_view);
    if (!img || !img->image || img->samples > 1 || img->type == VK_IMAGE_TYPE_3D) continue;
    // Only the first level and layer of a view are copied, and a view that does not restrict them
    // starts at 0.
    const u32 level = has_view && (view.flags & QGX_VIEW_LEVELS) ? view.base_level : 0;
    const u32 layer = has_view && (view.flags & QGX_VIEW_LAYERS) ? view.min_layer : 0;
    if (level >= img->levels || layer >= img->layers) continue;
    char tag[8];
    snprintf(tag, sizeof tag, "img%d", b.res->slot);
    // Level sizes halve and never fall below 1: a width of 5 at level 3 shifts to 0 and is copied
    // as 1.
    const u32 w = img->width >> level, hh = img->height >> level;
    copy(ex, img->image, img->format, img->aspect, level, layer, w ? w : 1, hh ? hh : 1, tag);
  }
}

// The GPU work has to finish first, because jobs reach the queue only through completion
// callbacks. That wait is done without rs_lock, which job_ready needs.
void vk_rtstats_flush(void) {
  vk_sync_finish();
  plat_mutex_lock(&rs_lock);
  while (pending) plat_cond_wait(&idle_cv, &rs_lock);
  plat_mutex_unlock(&rs_lock);
}

void vk_rtstats_shutdown(void) {
  plat_mutex_lock(&rs_lock);
  stop = 1;
  plat_mutex_unlock(&rs_lock);
  // Wakes all the workers, since each one has to see stop for the joins to return.
  plat_cond_broadcast(&q_cv);
  for (PlatThread *&w : workers)
    if (w) {
      plat_thread_join(w);
      w = nullptr;
    }
  // Cleared after the joins so that workers started later do not leave at once.
  plat_mutex_lock(&rs_lock);
  stop = 0;
  plat_mutex_unlock(&rs_lock);
  vk_rtstats_on = 0;
}

void vk_rtstats_install(void) {
  VkHooks &h = vk_hooks;
  h.rtstats_init = vk_rtstats_init;
  h.rtstats_on = [] { return vk_rtstats_on.load(std::memory_order_relaxed); };
  h.rtstats_pass_end = vk_rtstats_pass_end;
  h.rtstats_dispatch = vk_rtstats_dispatch;
  // The back end has one shutdown hook for both, so the dump is ended here too.
  h.rtstats_shutdown = [] {
    vk_rtstats_shutdown();
    vk_dump_shutdown();
  };
}
