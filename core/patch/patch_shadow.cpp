// Shadow maps and the second render-buffer pool: the game's render-buffer pools are sized for
// the console's 3072-texel shadow maps and 1440 lines; larger shadow maps and scenes get a
// second pool on a heap of the runtime's own, and the shadow maps the game creates take the
// chosen size.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/memory/memory.h"
#include "core/patch/patch_int.h"
#include "cpu/hostfn.h"

namespace {

constexpr u64 kConsoleShadow = 3072;
constexpr u64 kConsoleLines = 1440;
constexpr u64 kTexelBytes = 6;
constexpr u64 kFullHdPixels = 1920 * 1080;
// Bytes the game's scene needs per 1920 by 1080 pixels, for each render-buffer set.
constexpr u64 kSceneBytes = 134217728;
constexpr u64 kHighSceneBytes = 205520896;
constexpr u64 kPoolGrain = 64 * 1024;
constexpr u64 kHeapSlack = 2 * 1024 * 1024;
// A pool size no allocation can satisfy, kept far enough below 2^64 that rounding it up and adding
// the heap's slack cannot wrap.
constexpr u64 kPoolCap = 1ull << 48;

// The render-buffer allocator's fields.
constexpr u64 kAllocValue = 0x11C0;
constexpr u64 kAllocFlag = 0x2A68;
constexpr u64 kAllocCount = 0x2A88;
constexpr u64 kAllocSlots = 0x2A90;
// A render-buffer description's size.
constexpr u64 kDescWidth = 0x68;
constexpr u64 kDescHeight = 0x88;
constexpr u32 kMinShadow = 512;
constexpr u32 kSizeLogs = 4;

constexpr char kPoolName[] = "kzv-doduzo render-buffer pool";
constexpr u64 kNameBytes = 8 + sizeof kPoolName;
static_assert(kNameBytes == 38, "the heap name object is a pointer and its text");

// The game's render-buffer allocator, seen when the game initialises it.
std::atomic<u64> rb_obj{0};
bool rb_pool_done;
bool rb_pool_ok;
std::atomic<u32> size_logs{0};

template <typename T>
T &at(u64 addr) {
  return *reinterpret_cast<T *>(addr);
}

u64 need(u64 off, const char *what) {
  const u64 fn = rt_main_addr(off);
  if (!fn) rt_fatal("patches: the game version has no %s for its shadow hooks", what);
  return fn;
}

// The second pool: on the runtime's own heap region, as the allocator's slot 1. 1 when it exists.
int shadow_second_pool(Cpu *c, u64 n) {
  const RtVersion *v = rt_version();
  const u64 obj = rb_obj.load(std::memory_order_relaxed);
  const u64 slots = obj ? at<u64>(obj + kAllocSlots) : 0;
  if (!obj || at<u32>(obj + kAllocCount) < 2 || !slots || at<u64>(slots + 8) != 0) {
    rt_log("patches: render-buffer allocator has no free second slot; no second pool (shadow map %u, %u lines)",
           shadow_size, scene_lines);
    return 0;
  }
  if (!v->expheap_create) {
    rt_log("patches: no ExpHeap::create for this version; no second pool (shadow map %u, %u lines)", shadow_size,
           scene_lines);
    return 0;
  }
  u64 saved[4];
  memcpy(saved, c->x, sizeof saved);
  u64 pool = 0;
  const u64 buf = mem_runtime_alloc(n + kHeapSlack, "render-buffer pool");
  if (buf) {
    char *name = static_cast<char *>(mem_kernel_alloc(kNameBytes, 8));
    at<u64>(reinterpret_cast<u64>(name)) = reinterpret_cast<u64>(name) + 8;
    memcpy(name + 8, kPoolName, sizeof kPoolName);
    const u64 heap = rt_call(c, rt_main_addr(v->expheap_create), 5, buf, n + kHeapSlack, name, 1, 0);
    if (heap) pool = rt_call(c, need(v->rb_pool_new, "render-buffer pool constructor"), 3, 0x58, heap, 8);
    if (pool) {
      const u32 flag = (at<u8>(obj + kAllocFlag) >> 7) & 1;
      rt_call(c, need(v->rb_pool_init, "render-buffer pool initialiser"), 8, pool, 0, 1, 7, at<u32>(obj + kAllocValue),
              n, flag * 256 + 4, heap);
      at<u64>(slots + 8) = pool;
    }
  }
  memcpy(c->x, saved, sizeof saved);
  rt_log("patches: render-buffer allocator: %s second pool of %#llx bytes on the runtime's own heap %#llx (shadow "
         "map %u, scene %u lines, KZV_RB_EXTRA_MIB %u)",
         pool ? "a" : "no", (unsigned long long)n, (unsigned long long)buf, shadow_size, scene_lines, rb_extra_mib);
  return pool != 0;
}

}  // namespace

u64 second_pool_size(int version, u32 shadow, u32 extra_mib, u32 lines) {
  // Wide enough that no term of a hostile setting wraps before the cap.
  typedef unsigned __int128 u128;
  u128 n = (u128)extra_mib * 1048576;
  const u128 s = shadow;
  if (s > kConsoleShadow) n += kTexelBytes * (s * s - kConsoleShadow * kConsoleShadow);
  if (version >= 180) {
    const u128 l = lines ? lines : kConsoleLines;
    const u128 m = shadow ? shadow : kConsoleShadow;
    n += l * l * kSceneBytes / kFullHdPixels + kTexelBytes * m * m;
  }
  const u128 h = lines;
  if (h > kConsoleLines) {
    n += (h * h * kHighSceneBytes - (u128)kConsoleLines * kConsoleLines * kHighSceneBytes) / kFullHdPixels;
  }
  return n > kPoolCap ? kPoolCap : (u64)n;
}

u64 second_pool_bytes(void) { return second_pool_size(rt_game_version(), shadow_size, rb_extra_mib, scene_lines); }

void host_shadow_pool(Cpu *c) {
  rb_obj.store(c->x[0], std::memory_order_relaxed);
  c->x[0] = rt_call(c, need(rt_version()->rb_alloc_init, "render-buffer allocator initialiser"), 2, c->x[0], c->x[1]);
}

void host_shadow_rb(Cpu *c) {
  const u64 desc = c->x[0];
  const u32 w = at<u32>(desc + kDescWidth), h = at<u32>(desc + kDescHeight);
  const bool shadow_map = w == h && w >= kMinShadow;
  if (shadow_map && !rb_pool_done) {
    const u64 bytes = second_pool_bytes();
    if (bytes > 0) {
      rb_pool_done = true;
      rb_pool_ok = shadow_second_pool(c, (bytes + kPoolGrain - 1) / kPoolGrain * kPoolGrain);
    }
  }
  if (shadow_map && shadow_size != 0 && (shadow_size <= kConsoleShadow || rb_pool_ok)) {
    // The count stops at the limit, so it never wraps round to logging again.
    if (w != shadow_size && size_logs.load(std::memory_order_relaxed) < kSizeLogs &&
        size_logs.fetch_add(1, std::memory_order_relaxed) < kSizeLogs) {
      rt_log("patches: shadow map %ux%u instead of %ux%u (KZV_SHADOW_SIZE)", shadow_size, shadow_size, w, h);
    }
    at<u32>(desc + kDescWidth) = shadow_size;
    at<u32>(desc + kDescHeight) = shadow_size;
  }
  c->x[0] = rt_call(c, need(rt_version()->rb_create, "render-buffer creation"), 4, c->x[0], c->x[1], c->x[2], c->x[3]);
}
