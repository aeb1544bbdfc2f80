/*
 * Keeps one list of call texts for the whole process behind a mutex: the fake cull and draw
 * entries append to it from whichever thread runs them, and a take swaps it for an empty one.
 */
#include "tests/vk/rec_calls.h"

#include <mutex>

namespace {

std::mutex calls_lock;
std::vector<std::string> calls;

}  // namespace

void rec_calls_note(const std::string &s) {
  std::lock_guard<std::mutex> g(calls_lock);
  calls.push_back(s);
}

std::vector<std::string> rec_calls_take(void) {
  std::lock_guard<std::mutex> g(calls_lock);
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}

VKAPI_ATTR void VKAPI_CALL rec_fake_cull(VkCommandBuffer, VkCullModeFlags m) {
  rec_calls_note("cull " + std::to_string(m));
}
VKAPI_ATTR void VKAPI_CALL rec_fake_draw(VkCommandBuffer, u32 n, u32, u32, u32) {
  rec_calls_note("draw " + std::to_string(n));
}
