// KZV_MOTION, read again whenever the settings change.
#include <atomic>

#include "core/base/cfg.h"
#include "input/input_motion.h"

namespace {

// Bit 0 the value, bits 1..32 the settings version it was read at, bit 33 set once read.
std::atomic<uint64_t> cached{0};
constexpr uint64_t kRead = 1ull << 33;

}  // namespace

int input_motion_enabled(void) {
  uint32_t v = cfg_version();
  uint64_t c = cached.load(std::memory_order_relaxed);
  if ((c & kRead) && (uint32_t)(c >> 1) == v) return (int)(c & 1);
  int on = cfg_bool("KZV_MOTION") ? 1 : 0;
  cached.store(kRead | (uint64_t)v << 1 | (uint64_t)on, std::memory_order_relaxed);
  return on;
}
