#include "tests/vkmem/backing/guest_gpu.h"

#include <unistd.h>
#include <vk_mem_alloc.h>

#include <cstring>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

namespace bkt {

std::string guest_gpu(int watch, const std::function<void(VkCtx *c, u64 heap)> &body, bool *skipped) {
  if (watch) {
    if (const char *why = plat_mem_watch_unavailable(watch)) {
      if (skipped) *skipped = true;
      return why;
    }
  }
  ChildResult r = run_in_child([&] {
    if (watch && !plat_mem_watch_force(watch)) ADD_FAILURE() << "watch back end " << watch;
    mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
    u64 heap = 0;
    if (mem_set_heap_size(16ull << 20, &heap) != 0 || !heap) ADD_FAILURE() << "no guest heap";
    vk_hooks_reset();
    setenv("KZV_VK_VALIDATION", "1", 1);  // the driver is used as the rules say
    if (vk_init() != 1) {
      ADD_FAILURE() << "no device";
    } else if (heap) {
      body(vk_ctx(), heap);
      vk_mem_shutdown();  // the pool code's records
      EXPECT_EQ(vk_ctx()->validation_errors.load(), 0);
      vk_shutdown();
    }
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

PoolRec *cpu_rec(u64 lo, u64 size, u32 flags) {
  auto *r = static_cast<PoolRec *>(calloc(1, sizeof(PoolRec)));
  r->kind = POOL_IMPORT;
  r->flags = flags;
  r->lo = lo;
  r->size = size;
  return r;
}

void pattern(u64 addr, u64 len, u8 byte) {
  mem_thaw(addr, len);
  for (u64 i = 0; i < len; i++) reinterpret_cast<volatile u8 *>(addr)[i] = (u8)(byte + i);
}

std::vector<u8> guest_bytes(u64 addr, u64 len) {
  std::vector<u8> out(len);
  memcpy(out.data(), reinterpret_cast<const void *>(addr), len);
  return out;
}

void gpu_write(VkCtx *c, VkBuffer buf, u64 offset, const std::vector<u8> &data) {
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(data.size(), &sb, &sa);
  memcpy(map, data.data(), data.size());
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  VkCommandBuffer cb = vk_upload_begin();
  VkBufferCopy region{0, offset, data.size()};
  rc_vkCmdCopyBuffer(cb, sb, buf, 1, &region);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  vmaDestroyBuffer(c->vma, sb, sa);
}

int count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

}  // namespace bkt
