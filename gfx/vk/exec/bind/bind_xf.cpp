// Keeping graphics descriptors across frames (KZV_BIND_XF, a measurement): the storage-buffer,
// texture and image descriptors of a draw are kept under a key of its pipeline and the exact
// bound state they came from; a later draw with the key compares its fresh descriptors with them
// ("check") or takes them without resolving ("use"). The kept arrays name Vulkan objects: they
// are all dropped when vk_destroy_gen moves, and the handles they name are remembered so that a
// destroy report for one of them moves it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "platform/plat_thread.h"

namespace {

enum : u32 { XB_N = 32768, XH_N = 262144 };

struct XbEnt {
  u64 key;
  const VkPipeInfo *info;
  u32 nd;
  VkDescSlot *d;
};

PlatMutex xb_lock;
struct {
  XbEnt *tab GUARDED_BY(xb_lock);
  u64 *hset GUARDED_BY(xb_lock);  // every handle a kept array names
  u32 hused GUARDED_BY(xb_lock);
  u64 gen GUARDED_BY(xb_lock);  // vk_destroy_gen the kept arrays were resolved under
  u64 hit GUARDED_BY(xb_lock), equal GUARDED_BY(xb_lock), diff GUARDED_BY(xb_lock);
  u64 draws GUARDED_BY(xb_lock), dropped GUARDED_BY(xb_lock);
} XB;
std::atomic<int> xb_mode_v{-1};

u32 hstart(u64 h) { return (u32)((h * 0x9E3779B97F4A7C15ull) >> 46); }

void drop_all(void) REQUIRES(xb_lock) {
  for (u32 i = 0; i < XB_N; i++) free(XB.tab[i].d);
  memset(XB.tab, 0, sizeof(XbEnt) * XB_N);
  memset(XB.hset, 0, sizeof(u64) * XH_N);
  XB.hused = 0;
  XB.dropped++;
}

// Kept arrays resolved before a destroy that may concern them are not used.
void check_gen(void) REQUIRES(xb_lock) {
  const u64 g = vk_destroy_gen.load();
  if (g == XB.gen) return;
  drop_all();
  XB.gen = g;
}

void hadd(u64 h) REQUIRES(xb_lock) {
  if (!h) return;
  for (u32 i = hstart(h);; i = (i + 1) & (XH_N - 1)) {
    if (XB.hset[i] == h) return;
    if (!XB.hset[i]) {
      XB.hset[i] = h;
      XB.hused++;
      return;
    }
  }
}

u64 step(u64 k, u64 w) {
  k = (k ^ w) * 0xBF58476D1CE4E5B9ull;
  return k ^ (k >> 31);
}

}  // namespace

int xb_mode(void) {
  int m = xb_mode_v.load(std::memory_order_relaxed);
  if (m >= 0) return m;
  const char *v = cfg_get("KZV_BIND_XF");
  m = v && strcmp(v, "check") == 0 ? 1 : v && strcmp(v, "use") == 0 ? 2 : 0;
  if (m) {
    rt_log("vk_exec: graphics descriptors kept across frames, %s (KZV_BIND_XF, a measurement)",
           m == 1 ? "compared with each new build" : "taken without resolving on a hit");
    plat_mutex_lock(&xb_lock);
    if (!XB.tab) {
      XB.tab = (XbEnt *)calloc(XB_N, sizeof(XbEnt));
      XB.hset = (u64 *)calloc(XH_N, sizeof(u64));
      if (!XB.tab || !XB.hset) rt_fatal("vk: out of memory (KZV_BIND_XF)");
      XB.gen = vk_destroy_gen.load();
    }
    plat_mutex_unlock(&xb_lock);
  }
  xb_mode_v.store(m, std::memory_order_relaxed);
  return m;
}

u64 xb_key(const VkExec *ex, const VkPipeInfo *info, const RsList *l) {
  u64 k = (u64)(uintptr_t)info * 0x9E3779B97F4A7C15ull;
  for (u32 i = 0; i < l->n; i++) {
    if (l->r[i].uniform) continue;
    const u8 *p = (const u8 *)ex + l->r[i].off;
    u32 n = l->r[i].len;
    for (; n >= 8; p += 8, n -= 8) {
      u64 w;
      memcpy(&w, p, 8);
      k = step(k, w);
    }
    for (; n; p++, n--) k = step(k, *p);
  }
  for (u32 i = 0; i < l->np; i++) k = step(k, ubo_ptr(ex, l->p[i].st, l->p[i].res));
  return k | 1;
}

int xb_get(u64 key, const VkPipeInfo *info, u32 nd, VkDescSlot *out) {
  plat_mutex_lock(&xb_lock);
  check_gen();
  if (++XB.draws % 3000 == 0) {
    rt_log("vk_exec: KZV_BIND_XF over 3000 draws: %llu found, %llu equal, %llu different",
           (unsigned long long)XB.hit, (unsigned long long)XB.equal, (unsigned long long)XB.diff);
    XB.hit = XB.equal = XB.diff = 0;
  }
  const XbEnt &e = XB.tab[key & (XB_N - 1)];
  const int found = e.key == key && e.info == info && e.nd == nd;
  if (found) {
    XB.hit++;
    memcpy(out, e.d, sizeof(VkDescSlot) * nd);
  }
  plat_mutex_unlock(&xb_lock);
  return found;
}

void xb_put(u64 key, const VkPipeInfo *info, const VkDescSlot *d, u32 nd, const u8 *keep, const VkDescSlot *had) {
  plat_mutex_lock(&xb_lock);
  check_gen();
  if (had) {
    int differ = 0;
    for (u32 i = 0; i < nd && !differ; i++)
      if (keep[i] && memcmp(&d[i], &had[i], sizeof(VkDescSlot))) differ = 1;
    if (differ) XB.diff++;
    else XB.equal++;
  }
  if (XB.hused + 2 * nd > XH_N / 4 * 3) drop_all();
  XbEnt &e = XB.tab[key & (XB_N - 1)];
  if (!e.d || e.nd != nd) {
    free(e.d);
    e.d = (VkDescSlot *)malloc(sizeof(VkDescSlot) * (nd ? nd : 1));
    if (!e.d) rt_fatal("vk: out of memory (KZV_BIND_XF)");
  }
  memcpy(e.d, d, sizeof(VkDescSlot) * nd);
  e.key = key;
  e.info = info;
  e.nd = nd;
  for (u32 i = 0; i < nd; i++)
    if (keep[i]) hadd(d[i].w[0]), hadd(d[i].w[1]);
  plat_mutex_unlock(&xb_lock);
}

// Whether a kept array names handle; when it does, vk_destroy_gen moves.
void xb_destroy_note(u64 handle) {
  if (xb_mode_v.load(std::memory_order_relaxed) <= 0) return;
  plat_mutex_lock(&xb_lock);
  if (XB.hset)
    for (u32 i = hstart(handle); XB.hset[i]; i = (i + 1) & (XH_N - 1))
      if (XB.hset[i] == handle) {
        vk_destroy_gen.fetch_add(1);
        break;
      }
  plat_mutex_unlock(&xb_lock);
}

XbStats xb_test_stats(void) {
  plat_mutex_lock(&xb_lock);
  const XbStats s{XB.hit, XB.equal, XB.diff, XB.draws, XB.dropped};
  plat_mutex_unlock(&xb_lock);
  return s;
}

void xb_test_reread(void) {
  plat_mutex_lock(&xb_lock);
  XB.hit = XB.equal = XB.diff = XB.draws = XB.dropped = 0;
  if (XB.tab) {
    drop_all();
    XB.dropped = 0;
  }
  plat_mutex_unlock(&xb_lock);
  xb_mode_v.store(-1);
}

void xb_shutdown(void) {
  plat_mutex_lock(&xb_lock);
  if (XB.tab) drop_all();
  plat_mutex_unlock(&xb_lock);
}
