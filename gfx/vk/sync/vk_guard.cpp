// The hazard guard: object lifetimes against parts, bind-cache skips against what each command
// buffer holds, and pushed addresses of 0.
#include "gfx/vk/sync/vk_guard.h"

#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard_int.h"
#include "gfx/vk/sync/vk_sync.h"

// Keeps, for each recording thread, a record of the pipelines and descriptor sets its command
// buffers hold, and stops the process when a skipped bind disagrees with it. vk_guard_cb_begin
// empties a record, the bound and pushed calls update it, and the hit calls compare against it.
// Lifetimes are checked separately by part number: vk_guard_note raises an object's last use,
// which callers hand to vk_guard_dead or vk_guard_tie to compare with the GPU's progress or the
// part that destruction waits for.
std::atomic<int> vk_guard{-1};

namespace {

constexpr int kRecords = 32;
constexpr u32 kSets = 4;
// Differs from 0, which a cleared record holds where nothing has been bound yet.
constexpr u64 kPushed = 1;  // the value a push-descriptor write leaves in a set

struct GuardCb {
  VkCommandBuffer cb;
  u64 used;
  VkPipeline pipe[2];  // graphics, compute
  VkDescriptorSet set[2][kSets];
};

// Per thread: the replay thread and each chunk worker record their own command buffers.
struct GuardThread {
  GuardCb rec[kRecords];
  // Advances at every lookup that finds or assigns a record. Records never used keep 0 and are
  // therefore taken first.
  u64 gclock;
  // The pipeline last replaced by a different one at each bind point, whichever command buffer it
  // was in; vk_guard_test_bind binds it again.
  VkPipeline pipe_prev[2];
  u64 test_hits, test_lookups;
};
thread_local GuardThread gt;

std::atomic<u64> n_unknown;
std::atomic<int> test_mode{-1};

int bp_index(VkPipelineBindPoint bp) { return bp == VK_PIPELINE_BIND_POINT_COMPUTE ? 1 : 0; }

void clear(GuardCb *r) {
  memset(r->pipe, 0, sizeof r->pipe);
  memset(r->set, 0, sizeof r->set);
}

GuardCb *find(VkCommandBuffer cb) {
  // Unused records hold a null cb, so a null argument must not match them.
  for (GuardCb &r : gt.rec)
    if (r.cb == cb && cb) {
      r.used = ++gt.gclock;
      return &r;
    }
  return nullptr;
}

// The record of cb, else the least recently used one, cleared and given to cb.
GuardCb *take(VkCommandBuffer cb) {
  if (GuardCb *r = find(cb)) return r;
  GuardCb *lru = &gt.rec[0];
  for (GuardCb &r : gt.rec)
    if (r.used < lru->used) lru = &r;
  // The 33rd command buffer on a thread takes over the oldest record, whose bindings say nothing
  // about the new buffer.
  clear(lru);
  lru->cb = cb;
  lru->used = ++gt.gclock;
  return lru;
}

void count_unknown(void) {
  const u64 n = ++n_unknown;
  // True for powers of two only: counts 1, 2, 4 and 8 are logged, 3 is not (3 & 2 = 2).
  if ((n & (n - 1)) == 0)
    rt_log("vk: KZV_GPU_GUARD: %llu skipped binds in a command buffer this thread has no entry for (not checked)",
           (unsigned long long)n);
}

}  // namespace

int vk_guard_on_slow(void) {
  const char *v = cfg_get("KZV_GPU_GUARD");
  const int on = v && *v && strcmp(v, "0") != 0;
  if (on) rt_log("vk: KZV_GPU_GUARD: object lifetimes, bind cache and pushed addresses checked before submitting");
  vk_guard.store(on, std::memory_order_relaxed);
  return on;
}

// The number of the part being recorded, or 0 outside a recording, where a use belongs to no part.
u64 vk_guard_use(void) { return vk_hooks.exec_recording_fence() ? vk_sync_part_next() : 0; }

// Raises *use to the current part, never lowers it, and returns the earlier value: with 7 stored
// and part 9 recording, it stores 9 and returns 7. Outside a recording nothing changes.
u64 vk_guard_note(u64 *use) {
  const u64 now = vk_guard_use();
  std::atomic_ref<u64> last(*use);
  u64 prev = last.load();
  // A failed exchange reloads prev, so the loop ends once another thread has stored this part or a
  // later one.
  while (prev < now && !last.compare_exchange_weak(prev, now)) {
  }
  return prev;
}

void vk_guard_dead(const char *what, u64 handle, u64 lo, u64 use) {
  const u64 gpu = vk_sync_part_done();
  // A use of 0, never named by a part, passes here at once.
  if (gpu >= use) return;
  rt_fatal("vk: KZV_GPU_GUARD: %s %#llx (guest %#llx) destroyed while submission part %llu that names it is not done "
           "(GPU at part %llu, timeline %llu done, %llu issued)",
           what, (unsigned long long)handle, (unsigned long long)lo, (unsigned long long)use, (unsigned long long)gpu,
           (unsigned long long)vk_sync_fence_done(), (unsigned long long)vk_sync_issued());
}

// Checks when destruction is queued, before the GPU's progress matters: an object last used by
// part 9 may be tied to part 9 or later, but tied to part 8 it stops the process.
void vk_guard_tie(const char *what, u64 handle, u64 lo, u64 use, u64 tie_part) {
  if (tie_part >= use) return;
  rt_fatal("vk: KZV_GPU_GUARD: %s %#llx (guest %#llx) queued for destruction after part %llu, but part %llu names it "
           "(%llu parts submitted, GPU at part %llu; timeline %llu done, %llu issued)",
           what, (unsigned long long)handle, (unsigned long long)lo, (unsigned long long)tie_part,
           (unsigned long long)use, (unsigned long long)(vk_sync_part_next() - 1),
           (unsigned long long)vk_sync_part_done(), (unsigned long long)vk_sync_fence_done(),
           (unsigned long long)vk_sync_issued());
}

// Beginning a command buffer discards its earlier bindings, and slots are reused under the same
// handle, so the old record must go.
void vk_guard_cb_begin(VkCommandBuffer cb) { clear(take(cb)); }

void vk_guard_bound_pipe(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline pipeline) {
  GuardCb *r = take(cb);
  const int k = bp_index(bp);
  if (r->pipe[k] && r->pipe[k] != pipeline) gt.pipe_prev[k] = r->pipe[k];
  r->pipe[k] = pipeline;
}

void vk_guard_bound_sets(VkCommandBuffer cb, VkPipelineBindPoint bp, u32 first, u32 n, const VkDescriptorSet *sets) {
  GuardCb *r = take(cb);
  const int k = bp_index(bp);
  // Sets from index 4 up are not tracked, and vk_guard_set_hit ignores them too: first 3 with n 2
  // records set 3 only.
  for (u32 i = 0; i < n && first + i < kSets; i++) r->set[k][first + i] = sets[i];
}

void vk_guard_pushed(VkCommandBuffer cb, VkPipelineBindPoint bp, u32 set) {
  if (set >= kSets) return;
  take(cb)->set[bp_index(bp)][set] = (VkDescriptorSet)(uintptr_t)kPushed;
}

void vk_guard_pipe_hit(VkCommandBuffer cb, int k, VkPipeline pipeline) {
  // Uses find, not take: a newly assigned record would be empty and make a valid skip look like a
  // hazard.
  GuardCb *r = find(cb);
  if (!r) return count_unknown();
  gt.test_hits++;
  if (r->pipe[k] == pipeline) return;
  rt_fatal("vk: KZV_GPU_GUARD: the replay skips binding %s pipeline %#llx, but command buffer %p holds %#llx: bound "
           "behind the bind cache (B.pipe), or the cache outlived its command buffer",
           k ? "compute" : "graphics", (unsigned long long)(uintptr_t)pipeline, (void *)cb,
           (unsigned long long)(uintptr_t)r->pipe[k]);
}

void vk_guard_set_hit(VkCommandBuffer cb, VkPipelineBindPoint bp, u32 index, u64 set) {
  if (index >= kSets) return;
  GuardCb *r = find(cb);
  if (!r) return count_unknown();
  // A set of 0 means the cache expects a push-descriptor write there, which the record holds as
  // kPushed.
  const u64 want = set ? set : kPushed;
  const u64 held = (u64)(uintptr_t)r->set[bp_index(bp)][index];
  if (held == want) return;
  rt_fatal("vk: KZV_GPU_GUARD: the replay skips binding set %u (%s %#llx), but command buffer %p holds %#llx: something "
           "bound behind the bind cache (B.ds_bound)",
           index, set ? "set" : "push", (unsigned long long)set, (void *)cb, (unsigned long long)held);
}

void vk_guard_address(const char *what, u64 addr) {
  if (addr == 0) rt_fatal("vk: KZV_GPU_GUARD: %s pushed as a buffer device address of 0", what);
}

int vk_guard_test(void) {
  int m = test_mode.load();
  if (m >= 0) return m;
  const char *v = cfg_get("KZV_GPU_GUARD_TEST");
  // Values other than "bind" and "free" select no test.
  m = !v ? 0 : strcmp(v, "bind") == 0 ? GUARD_TEST_BIND : strcmp(v, "free") == 0 ? GUARD_TEST_FREE : 0;
  int expected = -1;
  if (test_mode.compare_exchange_strong(expected, m) && m)
    rt_log("vk: KZV_GPU_GUARD_TEST=%s: a hazard committed on purpose", v);
  return test_mode.load();
}

void vk_guard_test_bind(VkCommandBuffer cb, int k) {
  // Acts once per thread, on its 200th call; if no pipeline has been replaced at this bind point
  // by then, that thread commits no hazard.
  if (++gt.test_lookups != 200) return;
  VkPipeline prev = gt.pipe_prev[k];
  if (!prev) return;
  const VkPipelineBindPoint bp = k ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
  rc_vkCmdBindPipeline(cb, bp, prev);
  // The record follows what the buffer now holds, whether or not the writer reported the bind.
  vk_guard_bound_pipe(cb, bp, prev);
}

void vk_guard_gpu_ok(void) {}

// Resets the two modes only; the threads' records and the count of unknown binds stay.
void vk_guard_test_reread(void) {
  vk_guard.store(-1, std::memory_order_relaxed);
  test_mode.store(-1);
}
u64 vk_guard_test_unknown(void) { return n_unknown.load(); }
