// The pass end: the copies of the noted draws' records and resources into one host-visible
// buffer between two barriers, or with KZV_IND_BARRIER the two barriers alone after a pass whose
// indirect draws were not noted.
#include <atomic>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/ind/ind_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Read once, by whichever recording thread ends a pass first: chunk workers end passes at once.
std::atomic<int> g_mode{-1};  // -1: not read yet

int barrier_mode(void) {
  int m = g_mode.load(std::memory_order_acquire);
  if (m >= 0) return m;
  m = rt_knob("IND_BARRIER", "0");
  int unread = -1;
  if (!g_mode.compare_exchange_strong(unread, m, std::memory_order_acq_rel)) return unread;
  if (m)
    rt_log("vk: barriers after passes with indirect draws%s (KZV_IND_BARRIER, a measurement)",
           m == 2 ? " in the B blocks" : "");
  return m;
}
std::atomic<int> g_phase{0};

int barriers_wanted(void) {
  const int mode = barrier_mode();
  if (mode != 2) return mode;
  const int ab = rt_ab();
  if (g_phase.exchange(ab, std::memory_order_relaxed) != ab)
    rt_log("indb: f%llu barriers %s", (unsigned long long)vk_exec_presented_frames(), ab ? "on" : "off");
  return ab;
}

void before_copies(VkCommandBuffer cb) {
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                    VK_ACCESS_2_TRANSFER_READ_BIT);
}

void after_copies(VkCommandBuffer cb) {
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
}

}  // namespace

void vk_ind_read_pass_end(VkExec *ex) {
  const int had = pass_ind;
  pass_ind = 0;
  const int knob = barriers_wanted();
  IndCur &c = ind_cur;
  if (!c.n) {
    // Resources only join with a draw, so without draws there is nothing to copy.
    if (had && knob) {
      before_copies(ex->cb);
      after_copies(ex->cb);
      ex->recorded++;
    }
    return;
  }
  IndPass *p = (IndPass *)calloc(1, sizeof(IndPass));
  if (!p) rt_fatal("vk: out of memory (KZV_IND_READ)");
  p->d = c.d, p->n = c.n, p->res = c.res, p->nres = c.nres;
  p->frame = ind_seams.frame ? ind_seams.frame() : vk_exec_presented_frames();
  p->fence = ex->fence;
  p->bytes = c.bytes;
  p->map = (const u8 *)(ind_seams.staging ? ind_seams.staging : vk_staging)(c.bytes, &p->host, &p->alloc);
  c.d = nullptr, c.n = c.cap = 0;
  c.res = nullptr, c.nres = c.cres = 0;
  c.bytes = 0;
  c.capped_warned = 0;

  before_copies(ex->cb);
  for (int i = 0; i < p->n; i++) {
    const IndDraw &d = p->d[i];
    VkBufferCopy r{d.off, d.at, d.len};
    rc_vkCmdCopyBuffer(ex->cb, d.buf, p->host, 1, &r);
    if (d.has_count) {
      VkBufferCopy k{d.coff, d.at + d.len, 4};
      rc_vkCmdCopyBuffer(ex->cb, d.cbuf, p->host, 1, &k);
    }
  }
  for (int i = 0; i < p->nres; i++) {
    const HRes &h = p->res[i];
    VkBufferCopy r{h.off, h.at, h.sz};
    rc_vkCmdCopyBuffer(ex->cb, h.b, p->host, 1, &r);
  }
  after_copies(ex->cb);
  ex->recorded++;
  (ind_seams.completion ? ind_seams.completion : vk_completion_add)(ex->fence, ind_pass_done, p);
}

void ind_test_reset(void) {
  IndCur &c = ind_cur;
  free(c.d);
  free(c.res);
  c = IndCur{};
  pass_ind = 0;
  g_mode.store(-1);
  g_phase.store(0);
  ind_check = IndCheck{};
  ind_seams = IndSeams{};
  vk_ind_cap_busy = nullptr;
  ind_cfg_forget();
}
