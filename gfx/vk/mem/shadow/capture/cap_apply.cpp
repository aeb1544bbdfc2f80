// The sync before a submission's replay applies the captured bytes of the submits up to it.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/capture/cap_int.h"

void cap_apply(u64 sub) {
  CapPack stack[8];
  CapPack *taken = stack;
  int k = 0;
  plat_mutex_lock(&cap_lock);
  while (k < cap.npacks && cap.packs[k].sub <= sub) k++;
  if (k > 8) {
    taken = (CapPack *)malloc(sizeof(CapPack) * (size_t)k);
    if (!taken) rt_fatal("vk: out of memory (shadow capture)");
  }
  if (k) {
    memcpy(taken, cap.packs, sizeof(CapPack) * (size_t)k);
    memmove(cap.packs, cap.packs + k, sizeof(CapPack) * (size_t)(cap.npacks - k));
    cap.npacks -= k;
  }
  plat_mutex_unlock(&cap_lock);
  if (!k) return;
  // shadow_lock is held: no pool can be forgotten until the runs are applied.
  u64 applied = 0;
  for (int p = 0; p < k; p++) {
    for (int i = 0; i < taken[p].nruns; i++) {
      const CapRun &run = taken[p].runs[i];
      if (!run.pool) continue;
      shadow_apply_run(run.pool, run.addr, run.addr + run.n, run.data);
      applied += run.n;
    }
    cap_pack_free(&taken[p]);
  }
  if (taken != stack) free(taken);
  plat_mutex_lock(&cap_lock);
  cap.c_applied += applied;
  plat_mutex_unlock(&cap_lock);
}
