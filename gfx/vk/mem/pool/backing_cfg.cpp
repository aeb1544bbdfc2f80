// The settings of pool backing, each decided at its first use, and the usage of pool buffers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"

namespace {
constexpr i64 kUnread = -1;
std::atomic<i64> lazy_pools{kUnread}, lazy_chunks{kUnread}, fix_zero{kUnread};
std::atomic<u64> chunk_bytes{0};  // 0: not decided yet (a decided size is never 0)

// The whole base-10 number of a setting's text; 0 when there is none.
int whole(const char *name, const char *text, long long *out) {
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (end == text || *end || errno) {
    rt_log("vk: %s=\"%s\" is not a whole number: ignored", name, text);
    return 0;
  }
  *out = v;
  return 1;
}

u64 decide_chunk(void) {
  long long mib = phys_lazy() ? 4 : 0;
  const char *t = cfg_get("KZV_PHYS_CHUNK");
  if (t && *t) whole("KZV_PHYS_CHUNK", t, &mib);
  // Chunks of 2^43 MiB and more cover any pool: the same as no chunking.
  if (mib <= 0 || mib >= (1ll << 43)) return ~0ull;
  return (u64)mib << 20;
}
}  // namespace

int lazy_on(void) {
  i64 v = lazy_pools.load(std::memory_order_acquire);
  if (v == kUnread) {
    const char *t = cfg_get("KZV_LAZY_POOLS");
    v = !(t && !strcmp(t, "0"));
    lazy_pools.store(v, std::memory_order_release);
  }
  // A device that maps pools in place does so when the pool is initialised: a resolve must not
  // change the guest's mappings, so with placed maps no pool is lazy.
  const VkCtx *c = vk_ctx();
  if (v && c && c->has_placed) {
    BackingFns f = backing_fns(c);
    if (f.map2 && f.unmap2) return 0;
  }
  return (int)v;
}

int phys_lazy(void) {
  i64 v = lazy_chunks.load(std::memory_order_acquire);
  if (v == kUnread) {
    const char *t = cfg_get("KZV_PHYS_LAZY");
    long long n = 1;
    if (t) {
      n = 0;  // set: on only for a whole number other than 0
      if (*t) whole("KZV_PHYS_LAZY", t, &n);
    }
    v = n != 0;
    lazy_chunks.store(v, std::memory_order_release);
  }
  return (int)v;
}

u64 phys_chunk(void) {
  u64 v = chunk_bytes.load(std::memory_order_acquire);
  if (!v) {
    v = decide_chunk();
    chunk_bytes.store(v, std::memory_order_release);
  }
  return v;
}

u64 chunk_len(const PoolRec *r, u32 i) {
  u64 ch = phys_chunk();
  if (ch == ~0ull) return i ? 0 : r->size;
  u64 at = (u64)i * ch;
  if (at >= r->size) return 0;
  u64 left = r->size - at;
  return left < ch ? left : ch;
}

int vk_fix_zero(void) {
  i64 v = fix_zero.load(std::memory_order_acquire);
  if (v == kUnread) {
    v = cfg_bool("KZV_FIX_ZERO");
    fix_zero.store(v, std::memory_order_release);
  }
  return (int)v;
}

VkBufferUsageFlags pool_usage(const VkCtx *c) {
  VkBufferUsageFlags u = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                         VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                         VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                         VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  if (c->has_conditional_rendering) u |= VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT;
  if (c->has_transform_feedback)
    u |= VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT | VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT;
  return u;
}

void backing_test_reread(void) {
  lazy_pools.store(kUnread);
  lazy_chunks.store(kUnread);
  fix_zero.store(kUnread);
  chunk_bytes.store(0);
}
