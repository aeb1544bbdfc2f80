// Device-local memory running out while a chunk is backed: textures are trimmed a few times, then
// the chunk settles for other memory, or stays unbacked when there is none.
#include <vk_mem_alloc.h>

#include <ostream>

#include "tests/vk/mem/backing/phys_world.h"

namespace {

constexpr u64 kMiB = 1ull << 20;

struct OomCase {
  const char *name;
  int local_fails;  // device-local attempts that fail (-1: all)
  int any_fails;    // whether an attempt without the device-local requirement fails
  int trim_frees;   // what a texture trim answers
  int trims;        // trims asked for
  int backed;       // the chunk ends up backed
  int host;         // in memory outside the GPU's own
};
void PrintTo(const OomCase &c, std::ostream *os) { *os << c.name; }
const OomCase kOom[] = {
    {"TrimHelps", 1, 0, 1, 1, 1, 0},
    {"TrimFreesNothing", -1, 0, 0, 1, 1, 1},
    {"FourTrimsThenElsewhere", -1, 0, 1, 4, 1, 1},
    {"NothingAnywhere", -1, 1, 1, 4, 0, 0},
};

struct Seen {
  int local_left, any_fails, trim_frees;
  int trims;
  u64 trim_bytes;
} seen;

VkResult VKAPI_CALL fake_alloc(VmaAllocator vma, const VkMemoryRequirements *req, const VmaAllocationCreateInfo *info,
                               VmaAllocation *out, VmaAllocationInfo *ai) {
  const bool local = info->requiredFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  if (local && seen.local_left != 0) {
    if (seen.local_left > 0) seen.local_left--;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  if (!local && seen.any_fails) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return vmaAllocateMemory(vma, req, info, out, ai);
}

int fake_trim(u64 bytes) {
  seen.trims++;
  seen.trim_bytes = bytes;
  return seen.trim_frees;
}

class ChunkOom : public PhysWorld, public ::testing::WithParamInterface<OomCase> {
 protected:
  void TearDown() override {
    backing_test_chunk_alloc(nullptr);
    PhysWorld::TearDown();
  }
};

}  // namespace

TEST_P(ChunkOom, TrimsThenOtherMemory) {
  const OomCase &k = GetParam();
  settings({{"KZV_PHYS_CHUNK", "1"}});
  seen = Seen{k.local_fails, k.any_fails, k.trim_frees, 0, 0};
  vk_hooks.texture_trim = fake_trim;
  backing_test_chunk_alloc(fake_alloc);
  PoolRec *r = phys_rec(0x200000000ull, kMiB);
  PoolBackingCounts before, after;
  pool_backing_counts(&before);
  testing::internal::CaptureStderr();
  phys_back(r, 0, 0);
  const std::string out = testing::internal::GetCapturedStderr();
  pool_backing_counts(&after);
  EXPECT_EQ(seen.trims, k.trims);
  EXPECT_EQ(seen.trim_bytes, 2 * kMiB + 8 * kMiB);
  EXPECT_EQ(r->chunks[0].alloc != nullptr, k.backed != 0);
  EXPECT_EQ(after.phys_host_n - before.phys_host_n, k.host);
  EXPECT_EQ(after.phys_failed_n - before.phys_failed_n, k.backed ? 0 : 1);
  EXPECT_EQ(out.find("vk: physical pool chunk of 0x100000 bytes in memory outside the GPU's own (device-local full)") !=
                std::string::npos,
            k.host != 0)
      << out;
  EXPECT_EQ(out.find("vk: physical pool chunk of 0x100000 bytes: any memory allocation failed (-2)") != std::string::npos,
            k.backed == 0)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Table, ChunkOom, ::testing::ValuesIn(kOom),
                         [](const auto &info) { return std::string(info.param.name); });
