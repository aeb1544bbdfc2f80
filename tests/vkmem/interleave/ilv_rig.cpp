/*
 * Runs one scripted sequence of CPU, GPU and sync steps against a real Vulkan device, in a child
 * process of its own, and checks which bytes each side sees. run_row starts the child, which sets
 * the environment, brings up heap, device and pool, does a first sync so that the modes are known,
 * and then feeds the steps to step one by one. The steps share a Run, which holds the live pool,
 * the readback buffer, the counter baselines and a sync that may be waiting on another thread.
 * Results come back as the exit code and the output, where a marked line gives the reason for a
 * skip.
 */
#include "tests/vkmem/interleave/ilv_rig.h"

#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_int.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

namespace ilv {

// Picks the expected value for a setting. A switched-off feature with its own value wins, in the
// order merge, traps, lazy; a negative value means that feature has no special expectation. With
// merge and traps both off, nomerge -1 and notraps 7, the result is 7. If none applies, cw chooses
// between v and nocw.
u32 Want::of(const Setting &s) const {
  if (!s.merge && nomerge >= 0) return (u32)nomerge;
  if (!s.traps && notraps >= 0) return (u32)notraps;
  if (!s.lazy && nolazy >= 0) return (u32)nolazy;
  return s.cw ? v : nocw;
}

namespace {

constexpr u64 kModsLo = 0x7000000000ull, kModsEnd = 0x7001000000ull;
constexpr u64 kHeap = 16ull << 20;
constexpr u64 kReadback = 1ull << 20;
// Printed by the child ahead of a skip reason and searched for by run_row in the child's output.
constexpr const char *kSkip = "ilv-skip: ";

// The names follow the order of Op. The assertion catches a missing or extra name but not two
// swapped ones, which would mislabel the step in a failure trace.
const char *op_name(Op op) {
  static const char *const names[] = {
      "Cpu",     "Pread",   "Rec",     "Pend",      "Touch",     "Sync",      "Need",        "Fill",
      "Done",    "Capture", "Replay",  "Fini",      "Init",      "Guest",     "Gpu",         "Trapped",
      "BasePages", "Hold",  "SyncAside", "Release", "Mark",      "Synced",    "EarlySynced", "EarlyBase"};
  static_assert(sizeof names / sizeof names[0] == (int)Op::EarlyBase + 1);
  return names[(int)op];
}

// The state of one running script.
struct Run {
  const Row *row;
  const Setting *s;
  u64 base = 0;
  pool_t pools[2]{};
  // Index of the latest pool, raised before use by pool_up. Fini leaves it alone, so the next Init
  // takes a fresh pool_t; the array has room for the first pool and one Init.
  int cur = -1;
  // Null between Fini and Init, so Fill and Gpu, which read its buffer, need a live pool.
  PoolRec *rec = nullptr;
  VkCommandPool cpool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkBuffer rb = VK_NULL_HANDLE;
  VmaAllocation rb_alloc = nullptr;
  const u8 *rb_map = nullptr;
  std::thread aside;
  // Tells child that a script ended, or broke off, with shadow_lock still locked.
  bool held = false;
  u64 mark_syncs = 0, mark_early = 0;
};

// Has to run before the code under test reads its modes. The row's own list is applied last and so
// overrides the setting's variables.
void set_env(const Row &row, const Setting &s) {
  setenv("KZV_SHADOW", "1", 1);
  setenv("KZV_VK_VALIDATION", "1", 1);
  setenv("KZV_SHADOW_MERGE", s.merge ? "1" : "0", 1);
  setenv("KZV_READ_TRAPS", s.traps ? "1" : "0", 1);
  setenv("KZV_LAZY_BASE", s.lazy ? "1" : "0", 1);
  merge_set_cpu_wins(s.cw);
  // The variable is removed in the other case so that a value inherited from the parent does not
  // leak into the run.
  if (s.cached)
    setenv("KZV_SHADOW_CACHED", "1", 1);
  else
    unsetenv("KZV_SHADOW_CACHED");
  if (!row.env) return;
  std::string all = row.env;
  size_t at = 0;
  // Splits at commas, then at the first equals sign. For A=1,B=2 the first piece ends at 3 and the
  // next starts at 4; that one ends at 7, the length, so at becomes 8 and the loop stops. Pieces
  // without an equals sign are ignored, and a value cannot contain a comma.
  while (at < all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string kv = all.substr(at, end - at);
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    at = end + 1;
  }
}

// A failed ASSERT returns from this function only, so the caller must test HasFatalFailure before
// going on; the same holds for pool_up.
void device_up(Run *r) {
  vk_hooks_reset();
  vk_mem_install();
  vk_sync_start();
  VkCtx *c = vk_ctx();
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = c->gfx_family;
  ASSERT_EQ(vkCreateCommandPool(c->device, &pi, nullptr, &r->cpool), VK_SUCCESS);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = r->cpool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  ASSERT_EQ(vkAllocateCommandBuffers(c->device, &ai, &r->cb), VK_SUCCESS);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = kReadback;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ac{};
  // The buffer stays mapped for its whole life, and random host access asks for memory the CPU can
  // read back well. It need not be coherent, which is why Op::Gpu invalidates it before comparing.
  ac.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  ac.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  VmaAllocationInfo info{};
  ASSERT_EQ(vmaCreateBuffer(c->vma, &bi, &ac, &r->rb, &r->rb_alloc, &info), VK_SUCCESS);
  r->rb_map = (const u8 *)info.pMappedData;
}

void device_down(Run *r) {
  VkCtx *c = vk_ctx();
  // Handles that were never created are skipped. Destroying the command pool also frees the
  // command buffer taken from it.
  if (r->rb) vmaDestroyBuffer(c->vma, r->rb, r->rb_alloc);
  if (r->cpool) vkDestroyCommandPool(c->device, r->cpool, nullptr);
}

// Records cmds into the rig's own command buffer, submits it and waits for the GPU.
template <class F>
void gpu_run(Run *r, F cmds) {
  VkCtx *c = vk_ctx();
  vkResetCommandBuffer(r->cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  ASSERT_EQ(vkBeginCommandBuffer(r->cb, &bi), VK_SUCCESS);
  cmds(r->cb);
  // Waiting on the fence does not by itself make transfer writes visible to CPU reads; this
  // barrier to the host stage does.
  rc_memory_barrier(r->cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  ASSERT_EQ(vkEndCommandBuffer(r->cb), VK_SUCCESS);
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence f;
  ASSERT_EQ(vkCreateFence(c->device, &fi, nullptr, &f), VK_SUCCESS);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &r->cb;
  // Vulkan wants access to a queue serialized between threads. The result is checked after
  // unlocking, because a failed ASSERT returns and would leave the queue locked.
  vk_queue_lock();
  const VkResult res = vkQueueSubmit(c->gfx_queue, 1, &si, f);
  vk_queue_unlock();
  ASSERT_EQ(res, VK_SUCCESS);
  ASSERT_EQ(vkWaitForFences(c->device, 1, &f, VK_TRUE, 10000000000ull), VK_SUCCESS);
  vkDestroyFence(c->device, f, nullptr);
}

// A CPU-visible pool over the script's range; resolving it lists it for the next sync.
void pool_up(Run *r) {
  pool_t &p = r->pools[++r->cur];
  p.magic = QGX_POOL_MAGIC;
  p.flags = QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED;
  p.mem = p.game_mem = r->base;
  p.size = r->row->pool_bytes;
  ASSERT_EQ(vk_pool_init(&p), 1);
  VkMemSpan sp{};
  ASSERT_EQ(vk_mem_resolve(r->base, p.size, &sp), 1);
  ASSERT_NE(sp.pool, nullptr);
  r->rec = sp.pool;
  ASSERT_NE(r->rec->smap, nullptr) << "the pool got no shadow";
  ASSERT_EQ(r->rec->import_lo, r->base);
}

// Hold and Release lock and unlock in different calls, which the static analysis cannot follow.
// Mark, Synced, EarlySynced and EarlyBase take shadow_lock themselves, so they do not belong
// between the two.
void hold(void) NO_THREAD_SAFETY_ANALYSIS { plat_mutex_lock(&shadow_lock); }  // across steps
void release(void) NO_THREAD_SAFETY_ANALYSIS { plat_mutex_unlock(&shadow_lock); }

// Whether a write [lo, hi) is pending, and whether it holds a merge base and has had one tried.
struct EntryView {
  int found = 0, based = 0, tried = 0;
};
// Matches exact bounds only and merges duplicates, so one based entry is enough. Both locks are
// held together, shadow_lock first, so a write cannot slip from snew to spend between the two
// scans. A write still in snew counts as found, with neither a base nor a try.
EntryView entry(u64 lo, u64 hi) {
  EntryView v;
  plat_mutex_lock(&shadow_lock);
  for (int i = 0; i < nspend; i++)
    if (spend[i].lo == lo && spend[i].hi == hi) {
      v.found = 1;
      v.based |= spend[i].mbase != nullptr;
      v.tried |= spend[i].btried;
    }
  plat_mutex_lock(&touch_lock);
  for (int i = 0; i < nsnew; i++)
    if (snew[i].lo == lo && snew[i].hi == hi) v.found = 1;
  plat_mutex_unlock(&touch_lock);
  plat_mutex_unlock(&shadow_lock);
  return v;
}

// Stops at the first wrong byte, so a wrong range gives one failure instead of thousands. off only
// shifts the reported position.
void expect_bytes(const u8 *got, u64 len, u32 want, const char *what, u64 off) {
  for (u64 i = 0; i < len; i++)
    if (got[i] != (u8)want) {
      ADD_FAILURE() << what << " byte at offset " << std::hex << "0x" << off + i << " is 0x" << (int)got[i]
                    << ", not 0x" << want;
      return;
    }
}

void step(Run *r, const Step &st) {
  const Setting &s = *r->s;
  const u64 a = r->base + st.off;
  const u32 want = st.want.of(s);
  switch (st.op) {
    case Op::Cpu:
      // volatile keeps the compiler from dropping the stores or merging them into a block fill, so
      // each byte is a CPU write of its own.
      for (u64 i = 0; i < st.len; i++) reinterpret_cast<volatile u8 *>(a)[i] = (u8)st.v;
      break;
    case Op::Pread: {
      const std::string path = test_dir("ilv-pread") + "/bytes";
      std::vector<u8> bytes(st.len, (u8)st.v);
      ASSERT_EQ(plat_file_write(path.c_str(), bytes.data(), bytes.size()), 1);
      // The kernel stores these bytes, and a read into a protected page returns an error instead
      // of raising a fault that a handler could resolve. The range therefore goes through mem_thaw
      // first.
      mem_thaw(a, st.len);
      PlatFile *f = plat_file_open(path.c_str());
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(plat_file_pread(f, reinterpret_cast<void *>(a), (u32)st.len, 0), (int)st.len);
      plat_file_close(f);
      break;
    }
    case Op::Rec:
      vk_mem_recording(st.v);
      break;
    case Op::Pend:
      vk_mem_gpu_pending(a, st.len);
      break;
    case Op::Touch: {
      VkMemSpan sp{};
      EXPECT_EQ(vk_mem_resolve(a, st.len, &sp), 1);
      EXPECT_EQ(sp.pool, r->rec);
      break;
    }
    case Op::Sync:
      vk_mem_shadow_sync(st.v);
      break;
    case Op::Need:
      EXPECT_EQ(vk_mem_wb_need_take(st.v), want) << "the write-back part " << st.v << " waits for";
      break;
    case Op::Fill:
      gpu_run(r, [&](VkCommandBuffer cb) {
        // The multiplication repeats the low byte in all four places: 0x3C becomes 0x3C3C3C3C.
        // Vulkan requires the offset and size of a fill to be multiples of 4.
        rc_vkCmdFillBuffer(cb, r->rec->buf, a - r->rec->import_lo, st.len, 0x01010101u * (st.v & 0xFF));
      });
      break;
    case Op::Done: {
      // The notice comes from a thread other than the script's, yet the join keeps it in step
      // order.
      std::thread done([a, len = st.len] { vk_gpu_written(a, len); });
      done.join();
      break;
    }
    case Op::Capture:
      vk_mem_shadow_capture(st.v);
      break;
    case Op::Replay:
      __atomic_store_n(&vk_replay_submit, (u64)st.v, __ATOMIC_RELEASE);
      break;
    case Op::Fini:
      vk_pool_fini(&r->pools[r->cur]);
      r->rec = nullptr;
      break;
    case Op::Init:
      pool_up(r);
      break;
    case Op::Guest: {
      std::vector<u8> got(st.len);
      memcpy(got.data(), reinterpret_cast<const void *>(a), st.len);
      expect_bytes(got.data(), st.len, want, "guest", st.off);
      break;
    }
    case Op::Gpu: {
      ASSERT_LE(st.len, kReadback);
      gpu_run(r, [&](VkCommandBuffer cb) {
        const VkBufferCopy c{a - r->rec->import_lo, 0, st.len};
        rc_vkCmdCopyBuffer(cb, r->rec->buf, r->rb, 1, &c);
      });
      vmaInvalidateAllocation(vk_ctx()->vma, r->rb_alloc, 0, VK_WHOLE_SIZE);
      expect_bytes(r->rb_map, st.len, want, "the GPU's", st.off);
      break;
    }
    case Op::Trapped:
      EXPECT_EQ(mem_trapped(a), (int)want) << "read trap of offset 0x" << std::hex << st.off;
      break;
    case Op::BasePages:
      EXPECT_EQ(mem_base_pages() > 0, want != 0) << mem_base_pages() << " pages base-trapped";
      break;
    case Op::Hold:
      hold();
      r->held = true;
      break;
    case Op::SyncAside: {
      // Needs a Hold before it: with the lock free, the sync could finish before the poll sees
      // sync_wants above 0. The poll gives up after 20000 sleeps of 500 microseconds, about 10
      // seconds.
      r->aside = std::thread([v = st.v] { vk_mem_shadow_sync(v); });
      int spins = 0;
      while (sync_wants.load() == 0 && spins++ < 20000) usleep(500);
      ASSERT_GT(sync_wants.load(), 0) << "the sync never waited for shadow_lock";
      break;
    }
    case Op::Release:
      // Unlocking has to come before the join, since the other thread is waiting for this very
      // lock.
      release();
      r->held = false;
      if (r->aside.joinable()) r->aside.join();
      break;
    case Op::Mark:
      plat_mutex_lock(&shadow_lock);
      r->mark_syncs = shs.syncs;
      r->mark_early = shs.early;
      plat_mutex_unlock(&shadow_lock);
      break;
    case Op::Synced: {
      plat_mutex_lock(&shadow_lock);
      // A nonzero len selects the early thread's counter, zero the count of syncs. Only the growth
      // since Mark counts: 4 at Mark and 6 now gives 2.
      const u64 n = st.len ? shs.early - r->mark_early : shs.syncs - r->mark_syncs;
      plat_mutex_unlock(&shadow_lock);
      EXPECT_EQ(n, want) << (st.len ? "pools synced by the early thread" : "pool syncs");
      break;
    }
    case Op::EarlySynced: {
      // The thread is woken by the touch; it has a moment to get there.
      u64 n = 0;
      for (int spins = 0; spins < 20000; spins++) {
        plat_mutex_lock(&shadow_lock);
        n = shs.early - r->mark_early;
        plat_mutex_unlock(&shadow_lock);
        // Leaves once the count is reached, and the exact comparison below still fails on an
        // overshoot. A want of 0 passes or fails on the first look, without waiting for a late
        // sync.
        if (n >= want) break;
        usleep(500);
      }
      EXPECT_EQ(n, want) << "pools synced by the early thread";
      break;
    }
    case Op::EarlyBase: {
      const u64 lo = a, hi = a + st.len;
      if (want) {
        // The thread is woken by the noted write; it has a moment to get there.
        EntryView v = entry(lo, hi);
        for (int spins = 0; !v.tried && spins < 20000; spins++) {
          usleep(500);
          v = entry(lo, hi);
        }
        EXPECT_TRUE(v.tried) << "no early base was tried";
        EXPECT_TRUE(v.based) << "no early base was made";
      } else {
        // One look only: the write must be known and must hold no base at this moment.
        const EntryView v = entry(lo, hi);
        EXPECT_TRUE(v.found);
        EXPECT_FALSE(v.based) << "a write without merge got a base";
      }
      break;
    }
  }
}

// Why the build cannot run the row, or null.
const char *missing(const Run &r) {
  if (r.s->lazy && r.s->merge && !lazy_base_on()) return "lazy merge bases are not built";
  if ((r.row->needs & NEEDS_EARLY) && early_mode.load() == 0) return "the early shadow thread is not built";
  if ((r.row->needs & NEEDS_CAPTURE) && vk_mem_shadow_state(r.base) == 0) return "submit capture is not built";
  return nullptr;
}

void child(const Row &row, const Setting &s) {
  // Each skip prints its reason and returns without a test failure, so the child still exits with
  // 0.
  if (!plat_mem_watch_force(s.watch)) {
    printf("%sthe write watch cannot be forced\n", kSkip);
    return;
  }
  set_env(row, s);
  mem_reserve_layout(kModsLo, kModsEnd);
  Run r;
  r.row = &row;
  r.s = &s;
  if (mem_set_heap_size(kHeap, &r.base) != 0 || !r.base) {
    ADD_FAILURE() << "no guest heap";
    return;
  }
  mem_commit_range(r.base, kHeap);
  device_up(&r);
  if (::testing::Test::HasFatalFailure()) return;
  if (!vk_mem_shadow_on()) {
    printf("%sshadow storage is not built\n", kSkip);
    return;
  }
  pool_up(&r);
  if (::testing::Test::HasFatalFailure()) return;
  vk_mem_shadow_sync(0);  // the first sync reads the modes and starts the early thread
  if (const char *why = missing(r)) {
    printf("%s%s\n", kSkip, why);
    return;
  }
  for (size_t i = 0; i < row.steps.size(); i++) {
    SCOPED_TRACE(testing::Message() << "step " << i << " (" << op_name(row.steps[i].op) << ")");
    step(&r, row.steps[i]);
    if (::testing::Test::HasFatalFailure()) break;
  }
  // A script that broke off may leave the lock held and a sync waiting for it. Release comes first
  // so that the join can finish; destroying a thread that is still joinable would end the process.
  if (r.held) release();
  if (r.aside.joinable()) r.aside.join();
  vk_mem_recording(0);
  device_down(&r);
  vk_mem_shutdown();
  // Read after the teardown, so validation errors raised there count too.
  EXPECT_EQ(vk_ctx()->validation_errors.load(), 0);
}

}  // namespace

// An empty why means that the script ran; otherwise it holds the reason for the skip. Failures are
// reported through the test framework in either case.
void run_row(const Row &row, const Setting &s, std::string *why) {
  why->clear();
  if (const char *no = plat_mem_watch_unavailable(s.watch)) {
    *why = std::string("the write watch is unavailable: ") + no;
    return;
  }
  ChildResult res = run_in_child([&] {
    child(row, s);
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
  const size_t at = res.output.find(kSkip);
  if (at != std::string::npos) {
    // Takes the text between the marker and the end of its line, for example "shadow storage is
    // not built".
    const size_t from = at + strlen(kSkip);
    *why = res.output.substr(from, res.output.find('\n', from) - from);
  }
}

}  // namespace ilv
