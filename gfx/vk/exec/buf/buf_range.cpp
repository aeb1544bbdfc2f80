// A guest range as a Vulkan buffer range: bound where it lives, or copied into the command
// buffer's transient memory where host memory is not aligned for the device.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "platform/plat_thread.h"

// ubo_max doubles as the loaded flag: while it is zero, lim() treats the whole struct as not yet
// loaded.
DrawLim LIM;
int (*buf_test_resolve)(u64, u64, VkMemSpan *);
VkBuffer (*buf_test_zero)(void);
bool (*buf_test_usnap_find)(u64, u64, u64, VkDescriptorBufferInfo *);
const void *(*buf_test_usnap_peek)(u64, u64, u64);

namespace {

PlatMutex lim_lock;

// -1 means the setting has not been read yet; after that it holds 0 or 1. Threads that race here
// only read the same setting twice.
std::atomic<int> trace_scratch{-1};
std::atomic<int> written_copy_warned{0};

// 64-bit FNV-1a, used only for the trace line, so that two copies of a range can be compared by
// one number.
u64 fnv1a(const u8 *p, u64 n) {
  u64 h = 0xcbf29ce484222325ull;
  for (u64 i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

// Without a device context LIM stays as it was, so the next lim() call tries again.
void limits_init(void) {
  const VkCtx *c = vk_ctx();
  if (!c) return;
  const VkPhysicalDeviceLimits &l = c->props.limits;
  LIM.ubo_align = l.minUniformBufferOffsetAlignment;
  LIM.sbo_max = l.maxStorageBufferRange;
  LIM.sbo_align = l.minStorageBufferOffsetAlignment;
  // Last, and released: a reader that sees the uniform maximum sees the rest.
  __atomic_store_n(&LIM.ubo_max, (u64)l.maxUniformBufferRange, __ATOMIC_RELEASE);
}

const DrawLim &lim(void) {
  // Chunk workers meet here at once on their first draws: one loads the limits.
  if (!__atomic_load_n(&LIM.ubo_max, __ATOMIC_ACQUIRE)) {
    plat_mutex_lock(&lim_lock);
    // Checked again under the lock, since another thread may have loaded the limits while this one
    // waited.
    if (!__atomic_load_n(&LIM.ubo_max, __ATOMIC_ACQUIRE)) limits_init();
    plat_mutex_unlock(&lim_lock);
  }
  return LIM;
}

int buf_resolve(u64 addr, u64 size, VkMemSpan *out) {
  return buf_test_resolve ? buf_test_resolve(addr, size, out) : vk_mem_resolve(addr, size, out);
}

bool buf_usnap_find(u64 addr, u64 size, u64 align, VkDescriptorBufferInfo *out) {
  return buf_test_usnap_find ? buf_test_usnap_find(addr, size, align, out) : vk_usnap_find(addr, size, align, out);
}

const void *buf_usnap_peek(u64 addr, u64 size, u64 align) {
  return buf_test_usnap_peek ? buf_test_usnap_peek(addr, size, align) : vk_usnap_peek(addr, size, align);
}

// The range is capped at 64 KiB: a max of 1408 gives 1408, a max of 1 MiB gives 65536.
VkDescriptorBufferInfo zero_info(u64 max) {
  return VkDescriptorBufferInfo{buf_test_zero ? buf_test_zero() : vk_exec_zero_buffer(), 0, max < 65536 ? max : 65536};
}

thread_local BindCensus *bind_census;

// Uses are summed per pair of class and use, in at most 12 entries. A thirteenth pair is left out
// of the census and sets over, which tells the reader that the list is not complete; vk_mem_count
// has counted it all the same.
void count_use(int cls, int use, u64 bytes) {
  vk_mem_count(cls, use, bytes);
  BindCensus *c = bind_census;
  if (!c) return;
  for (int i = 0; i < c->ncnt; i++)
    if (c->cnt[i].cls == cls && c->cnt[i].use == use) {
      c->cnt[i].bytes += bytes;
      return;
    }
  if (c->ncnt == 12) {
    c->over = 1;
    return;
  }
  c->cnt[c->ncnt++] = {cls, use, bytes};
}

// Returns 1 with *out set, or 0 with *out untouched, in which case the callers fall back to a zero
// buffer. A size of 0 asks for everything the span has left. The range is cut, not refused: size
// 100000 with 80000 available and max 65536 binds 65536 bytes.
int bind_range(VkExec *ex, u64 addr, u64 size, u64 align, u64 max, int use, int written,
               VkDescriptorBufferInfo *out) {
  VkMemSpan span{};
  // Only the first byte has to resolve; the length is then limited by span.avail.
  if (!addr || !buf_resolve(addr, 1, &span)) return 0;
  u64 n = size && size < span.avail ? size : span.avail;
  if (n > max) n = max;
  if (!n) return 0;
  if (align && span.offset % align) {
    // A misaligned range in a span with alloc set is not copied, so the caller gets nothing to
    // bind.
    if (span.alloc) return 0;
    if (written) {
      // The GPU would write the copy, not guest memory: its writes would be lost.
      if (!written_copy_warned.exchange(1))
        rt_log("vk: written storage buffer %#llx+%llu is not aligned for the device (offset %#llx): a zero buffer is "
               "bound, a copy would lose its writes (logged once)",
               (unsigned long long)addr, (unsigned long long)n, (unsigned long long)span.offset);
      return 0;
    }
    VkBuffer sb = nullptr;
    u64 so = 0;
    u8 *p = static_cast<u8 *>(scratch(ex, n, &sb, &so));
    if (!p) return 0;
    // The copy holds the guest bytes of this moment and does not follow later changes. So the
    // census is marked volatile and the reuse code is told, or a draw used again would show old
    // data.
    mem_copy_out(p, addr, n);
    if (bind_census) bind_census->volatile_ = 1;
    ru_note_bad(RU_BAD_SCRATCH_COPY);
    count_use(span.cls, VK_MUSE_CPU_READ, n);
    count_use(VK_MCLS_SCRATCH, use, n);
    int tr = trace_scratch.load(std::memory_order_relaxed);
    if (tr < 0) {
      const char *v = cfg_get("KZV_TRACE_SCRATCH");
      tr = v && atoi(v) != 0;
      trace_scratch.store(tr, std::memory_order_relaxed);
    }
    if (tr)
      rt_log("vk: scratch copy %#llx+%llu use %d at op %llu: %016llx", (unsigned long long)addr, (unsigned long long)n,
             use, (unsigned long long)vk_exec_op_pos(), (unsigned long long)fnv1a(p, n));
    *out = VkDescriptorBufferInfo{sb, so, n};
    return 1;
  }
  if (vk_mirror_on && span.pool) vk_mem_use(&span);
  *out = VkDescriptorBufferInfo{span.buffer, span.offset, n};
  // After a GPU write, a uniform snapshot taken earlier from this range would no longer match the
  // memory, so it is dropped.
  if (written) {
    vk_mem_gpu_wrote(&span, n);
    vk_usnap_drop(addr, n);
    ru_note_bad(RU_BAD_WRITTEN);
  }
  count_use(span.cls, use, n);
  if (vk_dirty_census && span.pool) vk_mem_bound_note(span.pool);
  return 1;
}
