// The uniform-buffer watch: the first 32 words of each watched uniform buffer a compute dispatch
// binds, once a frame, from the uniform snapshot when there is one.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/diag/vk_cs_hash.h"
#include "gfx/vk/diag/vk_cs_hash_int.h"
#include "gfx/vk/diag/vk_diag_cfg.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "platform/plat_thread.h"

namespace {

using ull = unsigned long long;

constexpr int kLinesMax = 20000;

std::atomic<int> naddr{-1};
u64 addrs[4];
std::atomic<u64> last[4];  // the frame + 1 in which each address was last logged
std::atomic<int> lines;

void read_settings(void) {
  const int n = vk_diag_hex_list(cfg_get("KZV_UBO_WATCH"), addrs, 4);
  if (n) vk_usnap_host_wanted.store(1);
  naddr.store(n, std::memory_order_release);
}

// The first 32 words, read no further than the binding reaches (the words past it read 0).
void log_one(u64 frame, u64 addr, u64 size) {
  const u64 n = size < 128 ? size : 128;
  const void *snap = vk_usnap_peek(addr, n, 1);
  u32 guest[32] = {}, words[32] = {};
  mem_copy_out(guest, addr, n);
  memcpy(words, snap ? snap : (const void *)guest, n);
  char text[32 * 9 + 1];
  for (int i = 0; i < 32; i++) snprintf(text + 9 * i, 10, " %08x", words[i]);
  rt_log("uw: f%llu %#llx %s%s", (ull)frame, (ull)addr,
         !snap ? "live" : memcmp(snap, guest, n) == 0 ? "snap" : "snap (guest differs)", text);
}

}  // namespace

void vk_ubo_watch(VkExec *ex, int stage) {
  int n = naddr.load(std::memory_order_acquire);
  if (n < 0) {
    static PlatMutex once;
    plat_mutex_lock(&once);
    if (naddr.load() < 0) read_settings();
    plat_mutex_unlock(&once);
    n = naddr.load(std::memory_order_acquire);
  }
  if (!n || stage < 0 || stage > 7) return;
  const u64 frame = vk_exec_presented_frames();
  for (int b = 0; b < 18; b++)
    for (int k = 0; k < n; k++) {
      // An unset binding reads as address 0: a watch of 0 would log nothing of use.
      if (!ex->ubo[stage][b].addr || ex->ubo[stage][b].addr != addrs[k]) continue;
      if (lines.load() >= kLinesMax || last[k].exchange(frame + 1) == frame + 1) continue;
      lines++;
      log_one(frame, addrs[k], ex->ubo[stage][b].size);
    }
}

void ubo_watch_reset(void) {
  naddr.store(-1);
  lines.store(0);
  for (auto &l : last) l.store(0);
}
