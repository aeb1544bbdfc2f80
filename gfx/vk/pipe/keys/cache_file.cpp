// The driver's pipeline cache on disk: its path, its trailer, the load at start and the saves.
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/patch/race_scene.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"

// Loads the driver's pipeline cache from disk at start and writes it back on each save, with a
// trailer of length and hash after the driver's bytes. Opening settles the path, reads the file
// and hands only bytes that passed the check to Vulkan; a refused file leaves an empty cache.
// Saving copies the data out of the driver, wraps it and writes it. This lock is held by both
// saving and destruction, so the cache handle cannot vanish while a save uses it.
PlatMutex save_lock;

namespace {

constexpr char kTrailerMagic[8] = {'K', 'Z', 'V', '_', 'P', 'C', 'A', 'T'};

// The cache header Vulkan puts first: length, version, vendor, device, UUID.
struct CacheHeader {
  u32 length;
  u32 version;
  u32 vendor;
  u32 device;
  u8 uuid[VK_UUID_SIZE];
};
static_assert(sizeof(CacheHeader) == CACHE_HEADER);

double ms_since(u64 t) { return (double)(plat_now_ns() - t) / 1e6; }

}  // namespace

void cache_path_init(char *out, size_t cap) {
  const char *env = cfg_get("KZV_PIPELINE_CACHE");
  // A value over 2047 characters is ignored as if unset, and the path falls back to the game
  // folder.
  if (env && env[0] && strlen(env) <= 2047) {
    snprintf(out, cap, "%s", env);
    return;
  }
  // Without a game folder the cache lives in memory only.
  const char *dir = cfg_game_dir();
  if (dir && dir[0])
    snprintf(out, cap, "%s/pipeline-cache.bin", dir);
  else if (cap)
    out[0] = 0;
}

const char *cache_check(const u8 *d, size_t len, const VkPhysicalDeviceProperties *p, const u8 **data, size_t *n) {
  *data = nullptr;
  *n = 0;
  // A missing file arrives here as null with length 0, so a first run gets the unlogged "" result.
  if (!d || len < CACHE_HEADER + 1) return "";
  if (len < sizeof(CacheTrailer) + CACHE_HEADER) return "it is too short to hold its checksum";
  CacheTrailer t;
  size_t body = len - sizeof t;
  memcpy(&t, d + body, sizeof t);
  if (memcmp(t.magic, kTrailerMagic, sizeof t.magic) != 0) return "it has no checksum trailer";
  // For a 1000-byte file the 24-byte trailer leaves a body of 976, and the trailer must record
  // exactly 976.
  if (t.length != body) return "its length differs from the one its trailer records";
  if (XXH3_64bits(d, body) != t.hash) return "its checksum does not match its data";
  // A driver that keeps only the header has nothing to give back.
  if (body < CACHE_HEADER + 1) return "";
  CacheHeader h;
  memcpy(&h, d, sizeof h);
  // Compared only after the hash matched, so a mismatch here means an intact file from another GPU
  // or driver, not damage.
  if (h.version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE || h.vendor != p->vendorID || h.device != p->deviceID ||
      memcmp(h.uuid, p->pipelineCacheUUID, VK_UUID_SIZE) != 0)
    return "it was written by another device or driver";
  *data = d;
  *n = body;
  return nullptr;
}

u8 *cache_wrap(const void *data, size_t n, size_t *out_n) {
  u8 *buf = static_cast<u8 *>(malloc(n + sizeof(CacheTrailer)));
  if (!buf) return nullptr;
  if (n) memcpy(buf, data, n);
  CacheTrailer t;
  memcpy(t.magic, kTrailerMagic, sizeof t.magic);
  t.length = n;
  // The hash covers the driver's bytes alone, the same range cache_check hashes once it has taken
  // the trailer off.
  t.hash = XXH3_64bits(data, n);
  memcpy(buf + n, &t, sizeof t);
  *out_n = n + sizeof t;
  return buf;
}

void pipe_cache_open(void) {
  cache_path_init(g_pipe.cache_path, sizeof g_pipe.cache_path);
  const char *path = g_pipe.cache_path;
  int gone = plat_file_atomic_cleanup(path);
  if (gone > 0) rt_log("vk_pipeline: deleted %d unfinished cache writes of ended runs", gone);
  u64 len = 0;
  char *d = plat_file_read(path, &len);
  const u8 *data = nullptr;
  size_t n = 0;
  const char *why = cache_check(reinterpret_cast<const u8 *>(d), d ? len : 0, &vk_ctx()->props, &data, &n);
  if (why && why[0]) rt_log("vk_pipeline: %s: %s; starting empty", path, why);
  VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  ci.initialDataSize = n;
  ci.pInitialData = data;
  g_pipe.cache = VK_NULL_HANDLE;
  // If the driver refuses the checked data, a second try without data still gives a usable cache.
  // Should that fail too, the handle stays null and saves return early.
  if (vkCreatePipelineCache(g_pipe.device, &ci, nullptr, &g_pipe.cache) != VK_SUCCESS) {
    g_pipe.cache = VK_NULL_HANDLE;
    ci.initialDataSize = 0;
    ci.pInitialData = nullptr;
    if (vkCreatePipelineCache(g_pipe.device, &ci, nullptr, &g_pipe.cache) != VK_SUCCESS) g_pipe.cache = VK_NULL_HANDLE;
  }
  // Freed only now because pInitialData points into this buffer during both creation attempts.
  free(d);
}

void pipe_cache_destroy(void) {
  plat_mutex_lock(&save_lock);
  if (g_pipe.cache) vkDestroyPipelineCache(g_pipe.device, g_pipe.cache, nullptr);
  g_pipe.cache = VK_NULL_HANDLE;
  plat_mutex_unlock(&save_lock);
}

void vk_pipeline_save(void) {
  if (!g_pipe.ready.load(std::memory_order_acquire)) return;
  // Runs before save_lock is taken, so the key file's locks are never nested inside it here.
  keys_flush();
  if (g_pipe.gpl) lib_stats_log();
  if (!g_pipe.cache_path[0]) return;
  plat_mutex_lock(&save_lock);
  if (!g_pipe.cache) {
    plat_mutex_unlock(&save_lock);
    return;
  }
  u64 t = plat_now_ns();
  size_t n = 0;
  u8 *wrapped = nullptr;
  size_t wn = 0;
  if (vkGetPipelineCacheData(g_pipe.device, g_pipe.cache, &n, nullptr) == VK_SUCCESS) {
    void *data = malloc(n ? n : 1);
    // VK_INCOMPLETE is positive and passes: the cache may have grown since its size was asked, and
    // the n bytes that were written are still valid cache data.
    if (data && vkGetPipelineCacheData(g_pipe.device, g_pipe.cache, &n, data) >= VK_SUCCESS)
      wrapped = cache_wrap(data, n, &wn);
    free(data);
  }
  double copy_ms = ms_since(t);
  t = plat_now_ns();
  if (!wrapped || !plat_file_write_atomic(g_pipe.cache_path, wrapped, wn))
    rt_log("vk_pipeline: cannot write %s", g_pipe.cache_path);
  double write_ms = ms_since(t);
  free(wrapped);
  rt_log("vk_pipeline: cache saved, %zu KB: copy %llu ms, write %llu ms%s", n / 1024, (unsigned long long)copy_ms,
         (unsigned long long)write_ms, race_scene_on() ? " (in a race)" : "");
  plat_mutex_unlock(&save_lock);
}
