// Pool records on the software driver without guest memory: pools at made-up host addresses,
// their buffers and chunks given by hand, the submission machinery running (records wait for the
// completion thread), and what the pool code told the textures.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"

// One call of the texture hooks.
struct TexCall {
  u64 lo, size;
  void *alloc;  // texture_range_gone only
  bool operator==(const TexCall &) const = default;
};

class PoolWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A pool_t the test owns (kept until the end of the test).
  pool_t *pool(u64 mem, u64 size, u32 flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED);
  // A pool made and initialised; fails the test when vk_pool_init does.
  pool_t *init(u64 mem, u64 size, u32 flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED);
  pool_t *init_phys(u64 mem, u64 size) { return init(mem, size, QGX_MEMORY_POOL_FLAGS_PHYSICAL); }
  pool_t *init_virt(u64 mem, u64 size) { return init(mem, size, QGX_MEMORY_POOL_FLAGS_VIRTUAL); }

  // The record of an indexed pool, null when none.
  static PoolRec *rec(const pool_t *p);
  // A real buffer (no memory bound) made for the test; destroyed with the record that gets it.
  static VkBuffer new_buffer(void);
  // Gives a CPU-visible pool's record a buffer over its own range, as a backing would. With
  // quiet, pool_gen is not raised (to see whether a resolve still answers from the cache).
  static void give_buffer(const pool_t *p, VkBuffer b, bool quiet = false);
  // Backs chunk i of a physical pool with a small real allocation; its buffer.
  static VkBuffer give_chunk(const pool_t *p, u32 i);
  static VmaAllocation chunk_alloc(const pool_t *p, u32 i);

  // One MapVirtual request.
  static qgx_mapping_t req(const pool_t *phys, u64 phys_off, u64 virt_off, u64 size);

  // What the hooks saw since the test began.
  static std::vector<TexCall> range_gone(void);
  static std::vector<TexCall> remaps(void);

  static std::string logged(const std::function<void()> &fn);
  static int count(const std::string &text, const std::string &part);

 private:
  std::vector<pool_t *> pools_;
};

// Polls pred every millisecond for up to 10 s; its last answer. (A bound for a wait, never a
// measure of speed.)
bool eventually(const std::function<bool()> &pred);

constexpr u64 KiB = 1024, MiB = 1024 * 1024;
