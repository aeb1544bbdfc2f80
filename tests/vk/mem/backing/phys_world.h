// Physical pool records made by hand on the software driver, with the backing settings of one
// test, and a read-back of a buffer's bytes through the upload batch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
  // Puts a record into the pool index as the pool code does (its key: the record itself).
  void indexed(PoolRec *r);
  // Takes it out again.
  void unindexed(PoolRec *r);
  // The first len bytes of a buffer, after everything sent so far.
  std::vector<u8> read_back(VkBuffer buf, u64 len);
  // Fills a buffer with a byte through the upload batch and waits.
  void fill(VkBuffer buf, u64 offset, u64 len, u8 byte);

  VkCtx *c = nullptr;
  std::vector<PoolRec *> recs, in_index;
  std::vector<std::string> set_;
};
