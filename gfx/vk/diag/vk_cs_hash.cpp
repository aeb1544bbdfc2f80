// Compute input hashing: the settings, the copies of a hashed dispatch's inputs into a staging
// buffer before and after it, and their report once the GPU is done.
#include "gfx/vk/diag/vk_cs_hash.h"

#include <vk_mem_alloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/diag/vk_diag_cfg.h"
#include "gfx/vk/diag/vk_cs_hash_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// A uniform binding larger than this is passed over by vk_cs_hash; its us entry stays 0, which the
// report reads as nothing to print.
constexpr u64 kUboMax = 65536;

// Holds -1 until the settings are read, then the number of valid entries in callers. It is stored
// last, with release order, so a thread whose acquire load sees 0 or more also sees callers and
// max_bytes filled in.
std::atomic<int> ncaller{-1};
u64 callers[4];
u64 max_bytes = 8388608;
// The frame (plus one) whose hashed dispatches seq counts; chunk workers may meet here at once.
std::atomic<u64> seq_frame, seq;

void read_settings(void) {
  const int n = vk_diag_hex_list(cfg_get("KZV_CS_HASH"), callers, 4);
  const char *m = cfg_get("KZV_CS_HASH_MAX");
  // The setting counts KiB: "512" gives 524288 bytes. Text without a leading number gives 0, and
  // then no storage range fits.
  max_bytes = m && *m ? strtoull(m, nullptr, 10) * 1024 : 8388608;
  if (n) {
    vk_usnap_host_wanted.store(1);
    rt_log("vk: inputs of %d dispatch call sites hashed (KZV_CS_HASH)", n);
  }
  ncaller.store(n, std::memory_order_release);
}

// The hash of guest bytes through a temporary copy; 0 when none can be made.
u32 guest_hash(u64 addr, u64 size, int *ok) {
  void *tmp = malloc(size);
  *ok = tmp != nullptr;
  if (!tmp) return 0;
  mem_copy_out(tmp, addr, size);
  const u32 h = csh_hash(tmp, size);
  free(tmp);
  return h;
}

// Completion queued by vk_cs_hash. It owns c and the staging buffer; alloc is null when no range
// was copied, and then only the line is reported.
void done(void *arg) {
  CsCopy *c = (CsCopy *)arg;
  VkCtx *ctx = vk_ctx();
  // Must come before csh_report reads map: on memory that is not host coherent the CPU could
  // otherwise see stale bytes.
  if (c->alloc) vmaInvalidateAllocation(ctx->vma, c->alloc, 0, VK_WHOLE_SIZE);
  // The dump's file names do not tell before from after, so dumping the later copy too would
  // overwrite the earlier one's files.
  csh_report(c, c->post ? nullptr : cfg_get("KZV_CS_HASH_DUMP"));
  if (c->alloc) vmaDestroyBuffer(ctx->vma, c->host, c->alloc);
  free(c);
}

}  // namespace

// seq_frame holds frame + 1, so its initial 0 does not pass for frame 0. Two copies before
// dispatches in frame 7 get 1 and 2, a copy after one repeats the latest number, and frame 8
// starts again at 1.
u64 csh_next_seq(u64 frame, int post) {
  if (post) return seq.load();
  if (seq_frame.load() == frame + 1) return ++seq;
  seq_frame.store(frame + 1);
  seq.store(1);
  return 1;
}

int vk_cs_hash_wanted(u64 caller) {
  int n = ncaller.load(std::memory_order_acquire);
  if (n < 0) {
    static PlatMutex once;
    plat_mutex_lock(&once);
    // Looked at again under the lock: another thread may have read the settings while this one
    // waited, and callers must not be rewritten once others search it.
    if (ncaller.load() < 0) read_settings();
    plat_mutex_unlock(&once);
    n = ncaller.load(std::memory_order_acquire);
  }
  for (int i = 0; i < n; i++)
    if (callers[i] == caller) return 1;
  return 0;
}

void vk_cs_hash(VkExec *ex, u64 caller, u64 ind, int post) {
  if (!vk_cs_hash_wanted(caller)) return;
  // The zero fill matters: a zero in sz, us, gh or alloc means "absent" to the copy loop,
  // csh_report and done.
  CsCopy *c = (CsCopy *)calloc(1, sizeof *c);
  if (!c) rt_fatal("vk: out of memory (KZV_CS_HASH)");
  const u64 frame = vk_exec_presented_frames();
  c->seq = csh_next_seq(frame, post);
  if (post) ind = 0;
  c->frame = frame;
  c->caller = caller;
  c->post = post;
  VkMemSpan span[17];
  u64 total = 0;
  for (int i = 0; i < 17; i++) {
    // Entries 0 to 15 are the compute stage's storage buffers and 16 is the indirect arguments,
    // three 32-bit group counts.
    const u64 addr = i < 16 ? ex->ssbo[5][i].addr : ind, size = i < 16 ? ex->ssbo[5][i].size : (ind ? 12 : 0);
    if (!addr || !size || size > max_bytes || !vk_mem_resolve(addr, size, &span[i])) continue;
    c->addr[i] = addr;
    c->sz[i] = (u32)size;
    c->at[i] = (u32)total;
    // Rounded up so that each range starts on a multiple of 4: after a 10-byte range at 0 the next
    // starts at 12.
    total += (size + 3) & ~3ull;
    int ok = 0;
    if (!post) {
      const u32 h = guest_hash(addr, size, &ok);
      // Bit 0 is forced so that 0 can mean "no guest hash"; csh_report sets the same bit before it
      // compares.
      if (ok) c->gh[i] = h | 1;
    }
  }
  for (int b = 0; b < 18 && !post; b++) {
    const p_bind_buf &u = ex->ubo[5][b];
    if (!u.addr || u.size < 1 || u.size > kUboMax) continue;
    c->ua[b] = u.addr;
    c->us[b] = (u32)u.size;
    const void *snap = vk_usnap_peek(u.addr, u.size, 1);
    int ok = 0;
    c->uh[b] = snap ? csh_hash(snap, u.size) : guest_hash(u.addr, u.size, &ok) ^ (ok ? 1u : 0u);
  }
  if (total) {
    c->map = (const u8 *)vk_staging(total, &c->host, &c->alloc);
    // Earlier GPU writes must land before the copies read, or the hashes would not show what the
    // dispatch is about to read or has just written.
    rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    for (int i = 0; i < 17; i++) {
      if (!c->sz[i]) continue;
      const VkBufferCopy r{span[i].offset, c->at[i], c->sz[i]};
      rc_vkCmdCopyBuffer(ex->cb, span[i].buffer, c->host, 1, &r);
    }
    // The host stage lets done read the bytes; the all-commands stage keeps later work, the
    // dispatch included, from overwriting the ranges while they are still being copied.
    rc_memory_barrier(ex->cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    ex->recorded += 2;
  }
  // Queued even when nothing was copied, since the uniform hashes and the line itself are still
  // due. From here c belongs to done.
  vk_completion_add(ex->fence, done, c);
}

void vk_cs_hash_test_reset(void) {
  ncaller.store(-1);
  seq_frame.store(0);
  seq.store(0);
  ubo_watch_reset();
}

void vk_cs_hash_install(void) {
  VkHooks &h = vk_hooks;
  h.cs_hash = vk_cs_hash;
  h.ubo_watch = vk_ubo_watch;
}
