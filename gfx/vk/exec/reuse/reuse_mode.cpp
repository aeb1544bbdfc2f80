// Whether draws are reused (read once), the generations that age stored draws, and the arenas
// that hold them: one per generation, reused when its turn comes round again.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/reuse/reuse_int.h"
#include "gfx/vk/exec/reuse/reuse_stats.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"

// Decides once whether draws are reused, then gives each submission a generation and an arena for
// the draws stored in it. ru_submission advances ru_cur_gen and rewinds the arena whose turn it
// is, and ru_arena_alloc hands out room from it until the next submission. An entry of generation
// 5 can be found up to generation 15 and its arena is rewound in 17, so RU_ARENAS has to stay
// above RU_STALE.
int ru_on = -1;
u32 ru_cur_gen;
RuSlot *ru_tab;
int (*ru_draw_cache_fn)(void);

namespace {

struct Arena {
  u8 **blk;
  u32 nblk, cblk;
  u32 cur;
  size_t used;
};
Arena arena[RU_ARENAS];

// Apart from the three words, only a whole non-zero number turns reuse on, and as mode 1: "2"
// gives 1, not check mode, and "1x" gives 0.
int mode_of(const char *v) {
  if (!v || !*v) return 0;
  if (!strcmp(v, "check")) return 2;
  if (!strcmp(v, "ab")) return 3;
  if (!strcmp(v, "store")) return 4;
  char *end = nullptr;
  const long n = strtol(v, &end, 10);
  return end != v && *end == 0 && n != 0 ? 1 : 0;
}

void *oom(void *p) {
  if (!p) rt_fatal("vk_reuse: out of memory");
  return p;
}

}  // namespace

void ru_mode_read(void) {
  if (ru_on >= 0) return;
  int m = mode_of(cfg_get("KZV_REUSE"));
  if (m) {
    const char *par = cfg_get("KZV_REPLAY_PAR");
    if (!(ru_draw_cache_fn ? ru_draw_cache_fn() : vk_pipeline_draw_cache())) {
      rt_log("vk_reuse: KZV_REUSE needs KZV_DRAW_CACHE=1 (its sets outlive the submission): off");
      m = 0;
    } else if (vk_mirror_on || (par && strcmp(par, "0") != 0)) {
      rt_log("vk_reuse: not with VRAM mirrors or KZV_REPLAY_PAR yet: off");
      m = 0;
    }
  }
  if (m) {
    if (!ru_tab) ru_tab = (RuSlot *)oom(calloc(RU_SLOTS, sizeof(RuSlot)));
    rec_slots_on = 1;
    rt_log("vk_reuse: draws equal to an earlier submission's reuse its packets%s",
           m == 2   ? " (check: replayed as well and compared)"
           : m == 3 ? " in the B blocks (KZV_AB)"
                    : "");
  }
  // Set on a refusal too, so the settings are read and the reason logged once, until
  // ru_test_reset.
  ru_on = m;
}

void ru_submission(VkExec *) {
  ru_mode_read();
  if (ru_on <= 0) return;
  ru_why_submission();
  ru_cur_gen++;
  Arena &a = arena[ru_cur_gen % RU_ARENAS];
  a.cur = 0;
  a.used = 0;
}

// Room never spans blocks: a request that does not fit leaves the rest of the block unused and
// moves on to a block kept from an earlier turn, or to a new one. Only the array of block pointers
// is reallocated, so room already handed out does not move.
void *ru_arena_alloc(size_t n) {
  n = (n + 15) & ~(size_t)15;
  if (n > RU_BLOCK) return nullptr;
  Arena &a = arena[ru_cur_gen % RU_ARENAS];
  if (a.nblk && a.used + n <= RU_BLOCK) {
    void *p = a.blk[a.cur] + a.used;
    a.used += n;
    return p;
  }
  if (a.nblk && a.cur + 1 < a.nblk) {
    a.cur++;
  } else {
    if (a.nblk == a.cblk) {
      const u32 c = a.cblk ? 2 * a.cblk : 8;
      a.blk = (u8 **)oom(realloc(a.blk, c * sizeof *a.blk));
      a.cblk = c;
    }
    a.blk[a.nblk] = (u8 *)oom(aligned_alloc(16, RU_BLOCK));
    a.cur = a.nblk++;
  }
  a.used = n;
  return a.blk[a.cur];
}

void ru_test_reset(void) {
  ru_on = -1;
  ru_cur_gen = 0;
  if (ru_tab) memset(ru_tab, 0, RU_SLOTS * sizeof(RuSlot));
  // The blocks stay allocated. The table is cleared as well because its entries point into them.
  for (Arena &a : arena) a.cur = 0, a.used = 0;
  rec_slots_on = 0;
  ru_check_log_reset();
}
