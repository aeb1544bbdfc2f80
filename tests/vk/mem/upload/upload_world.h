// The upload module on a running submission machinery: the memory entry points installed, the
// destroyed handles noted, a gate that holds sent batches on the GPU until the test opens it,
// and host-visible buffers to read results from.
#pragma once

#include <vk_mem_alloc.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "gfx/vk/mem/upload/upload_int.h"
#include "gfx/vk/mem/vk_mem.h"
#include "tests/vk/sync/sync_world.h"

struct HostBuf {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  u8 *map = nullptr;
};

class UploadWorld : public SyncWorld {
 protected:
  void hooks() override {
    vk_mem_install();
    vk_hooks.destroy_note = note_destroyed;
    vk_hooks.sparse_order = gate_order;
    {
      std::lock_guard<std::mutex> g(noted_lock());
      noted().clear();
    }
  }
  void SetUp() override {
    SyncWorld::SetUp();
    VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    si.pNext = &ti;
    ASSERT_EQ(vkCreateSemaphore(vk_ctx()->device, &si, nullptr, &gate_sem()), VK_SUCCESS);
  }
  void TearDown() override {
    open_gate();
    SyncWorld::TearDown();
    upload_shutdown(vk_ctx());
    vkDestroySemaphore(vk_ctx()->device, gate_sem(), nullptr);
    gate_sem() = VK_NULL_HANDLE;
  }

  // Batches sent from now on wait on the GPU until open_gate.
  static void close_gate() { gate_at() = ++gate_n(); }
  static void open_gate() {
    if (!gate_at().load()) return;
    VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    si.semaphore = gate_sem();
    si.value = gate_at();
    vkSignalSemaphore(vk_ctx()->device, &si);
    gate_at() = 0;
  }
  static bool was_destroyed(u64 handle) {
    std::lock_guard<std::mutex> g(noted_lock());
    for (u64 h : noted())
      if (h == handle) return true;
    return false;
  }

  static HostBuf host_buffer(u64 size) {
    HostBuf b;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai{};
    ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
    VmaAllocationInfo info{};
    EXPECT_EQ(vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, &b.buf, &b.alloc, &info), VK_SUCCESS);
    b.map = (u8 *)info.pMappedData;
    return b;
  }
  static void read_back(const HostBuf &b) { vmaInvalidateAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE); }
  static void free_buffer(HostBuf &b) {
    if (b.buf) vmaDestroyBuffer(vk_ctx()->vma, b.buf, b.alloc);
    b = HostBuf{};
  }

 private:
  static std::mutex &noted_lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<u64> &noted() {
    static std::vector<u64> v;
    return v;
  }
  static VkSemaphore &gate_sem() {
    static VkSemaphore s;
    return s;
  }
  static std::atomic<u64> &gate_at() {
    static std::atomic<u64> v;
    return v;
  }
  static u64 &gate_n() {
    static u64 n;
    return n;
  }
  static void note_destroyed(u64 handle) {
    std::lock_guard<std::mutex> g(noted_lock());
    noted().push_back(handle);
  }
  // Only the upload batch asks without a timeline value of its own; the submissions pass through.
  static void gate_order(VkSparseOrder *order, u64 value, int) {
    const u64 at = gate_at();
    if (value != 0 || !at) return;
    order->wait = gate_sem();
    order->wait_value = at;
  }
};
