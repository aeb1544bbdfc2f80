// Format features the translation asks about, cached per format below 256; larger formats are
// asked every time. The caches take no lock: a race only repeats a query.
#include <atomic>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

namespace {

struct FeatCache {
  std::atomic<u32> value[256];
  std::atomic<u8> known[256];
  void clear() {
    for (int i = 0; i < 256; ++i) {
      known[i].store(0, std::memory_order_relaxed);
      value[i].store(0, std::memory_order_relaxed);
    }
  }
};

FeatCache buffer_cache, optimal_cache;
std::atomic<const VkPipeStateAnswers *> answers{nullptr};

int device_features(VkFormat f, VkFormatFeatureFlags *features, int buffer) {
  VkCtx *ctx = vk_ctx();
  if (!ctx) return 0;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(ctx->phys, f, &p);
  *features = buffer ? p.bufferFeatures : p.optimalTilingFeatures;
  return 1;
}

int cached(FeatCache &c, VkFormat f, VkFormatFeatureFlags *features, int buffer) {
  const u32 i = (u32)f;
  if (i < 256 && c.known[i].load(std::memory_order_acquire)) {
    *features = c.value[i].load(std::memory_order_relaxed);
    return 1;
  }
  const VkPipeStateAnswers *a = answers.load(std::memory_order_acquire);
  auto *ask = a ? (buffer ? a->buffer : a->optimal) : nullptr;
  // Without a device nothing is remembered: one may come up later.
  if (!(ask ? ask(f, features) : device_features(f, features, buffer))) return 0;
  if (i < 256) {
    c.value[i].store(*features, std::memory_order_relaxed);
    c.known[i].store(1, std::memory_order_release);
  }
  return 1;
}

}  // namespace

void vk_pipe_state_answers_set(const VkPipeStateAnswers *a) {
  answers.store(a, std::memory_order_release);
  buffer_cache.clear();
  optimal_cache.clear();
}

int vk_pipe_buffer_features(VkFormat f, VkFormatFeatureFlags *features) { return cached(buffer_cache, f, features, 1); }

int vk_pipe_optimal_features(VkFormat f, VkFormatFeatureFlags *features) {
  return cached(optimal_cache, f, features, 0);
}
