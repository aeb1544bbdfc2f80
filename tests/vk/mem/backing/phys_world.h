// Physical pools on the software driver, made by the pool code or by hand, with the backing
// settings of one test, and a read-back of a buffer's bytes through the upload batch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"

struct Setting {
  const char *name;
  const char *value;  // null: unset
};

class PhysWorld : public ::testing::Test {
 protected:
  // Settings for this test; set before the device comes up, removed after.
  void settings(std::initializer_list<Setting> list);
  void SetUp() override;
  void TearDown() override;
  // A physical pool record as the pool code makes it: the chunk table sized by the chunk size.
  PoolRec *phys_rec(u64 lo, u64 size);
  // A physical pool at [mem, mem+size) initialised by the pool code (the test owns the pool_t).
  pool_t *phys_pool(u64 mem, u64 size, u32 flags = 0x100);
  // The record of an initialised pool.
  static PoolRec *rec_of(const pool_t *p);
  // The first len bytes of a buffer, after everything sent so far.
  std::vector<u8> read_back(VkBuffer buf, u64 len);
  // Fills a buffer with a byte through the upload batch and waits.
  void fill(VkBuffer buf, u64 offset, u64 len, u8 byte);

  VkCtx *c = nullptr;
  std::vector<PoolRec *> recs;  // made by hand, not indexed
  std::vector<pool_t *> pools;
  std::vector<std::string> set_;
};
