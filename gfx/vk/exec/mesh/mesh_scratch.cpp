// Scratch memory of task/mesh draws as compute: 64 MiB chunks handed out in 256-byte steps to the
// command buffer of one fence, given back when that fence completes; up to four chunks are kept
// for the next command buffers.
#include <vk_mem_alloc.h>

#include <atomic>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/mesh/mesh_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_thread.h"

namespace {

// Filled from the front: used is the offset of the next piece, and pieces are not freed singly.
struct MeshChunk {
  VkBuffer buf;
  VmaAllocation alloc;
  u64 addr;
  u64 size;
  u64 used;
};

// The chunks the command buffer of one fence uses.
struct MeshList {
  MeshChunk *c;
  int n, cap;
};

constexpr int MESH_SPARE = 4;
// Any piece may become vertices, indices, indirect arguments or shader storage, so every chunk
// carries all these usages.
constexpr VkBufferUsageFlags MESH_USAGE = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                          VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                                          VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
static_assert(MESH_USAGE == 0x201E0);

// Each recording thread fills its own list, so handing out pieces needs no lock; only the spare
// chunks are shared. give_back frees the list without clearing cur, so no piece may be requested
// for a fence that has completed.
thread_local MeshList *cur;
thread_local u64 cur_fence;

PlatMutex lock;
MeshChunk spare[MESH_SPARE] GUARDED_BY(lock);
int nspare GUARDED_BY(lock);
std::atomic<int> n_chunks, n_host;

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

int chunk_make(u64 size, MeshChunk *out) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = MESH_USAGE;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  // Only a preference: the allocator may fall back to host memory, which is why the properties are
  // read back below.
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  MeshChunk k{};
  VmaAllocationInfo info{};
  if (vmaCreateBuffer(c->vma, &bi, &ai, &k.buf, &k.alloc, &info) != VK_SUCCESS) return 0;
  VkBufferDeviceAddressInfo ba{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  ba.buffer = k.buf;
  k.addr = vkGetBufferDeviceAddress(c->device, &ba);
  k.size = size;
  // Counts chunks ever made; destroying one does not lower it.
  int made = n_chunks.fetch_add(1) + 1;
  VkMemoryPropertyFlags props = 0;
  vmaGetAllocationMemoryProperties(c->vma, k.alloc, &props);
  if (!(props & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
    int host = n_host.fetch_add(1) + 1;
    // The first eight chunks in host memory are each logged; later ones show only in the totals,
    // written when the count reaches 1, 2, 4, 8 and so on.
    if (host <= 8) {
      rt_log("vk: mesh scratch chunk %d of %llu KiB in host memory (type %u)", made,
             (unsigned long long)(size >> 10), info.memoryType);
      *out = k;
      return 1;
    }
  }
  if (power_of_two(made)) rt_log("vk: mesh scratch: %d chunks, %d in host memory", made, n_host.load());
  *out = k;
  return 1;
}

void chunk_destroy(MeshChunk *k) {
  VkCtx *c = vk_ctx();
  if (c && k->buf) vmaDestroyBuffer(c->vma, k->buf, k->alloc);
  *k = MeshChunk{};
}

// Runs when the fence completes, so the GPU no longer uses these chunks. Buffers are destroyed
// outside the lock to keep other threads from waiting on that.
void give_back(void *arg) {
  auto *l = static_cast<MeshList *>(arg);
  for (int i = 0; i < l->n; i++) {
    MeshChunk *k = &l->c[i];
    plat_mutex_lock(&lock);
    // Oversized chunks are not kept: vk_mesh_cs_alloc relies on a spare having exactly MESH_CHUNK
    // bytes.
    bool kept = k->size == MESH_CHUNK && nspare < MESH_SPARE;
    if (kept) {
      k->used = 0;
      spare[nspare++] = *k;
    }
    plat_mutex_unlock(&lock);
    if (!kept) chunk_destroy(k);
  }
  free(l->c);
  free(l);
}

int take_spare(MeshChunk *out) {
  plat_mutex_lock(&lock);
  int got = nspare > 0;
  if (got) *out = spare[--nspare];
  plat_mutex_unlock(&lock);
  return got;
}

}  // namespace

// One group with a task shader gives m = 32: 4100 + 278528 + 24576 + 128 + 32 = 307364 bytes.
int mesh_scratch_sizes(i64 groups, int task, MeshSizes *out) {
  *out = MeshSizes{};
  if (groups < 1) return 0;
  const u64 g = (u64)groups;  // below 2^31: every product below fits in 64 bits
  const u64 m = task ? 32 * g : g;
  MeshSizes s;
  s.mesh_groups = m;
  // Without a task shader 256 bytes are still taken, so that the task address in the push
  // constants points at real memory.
  s.task = task ? MESH_TASK_RECORD * g : 256;
  s.vertices = MESH_GROUP_VERTICES * m;
  s.triangles = MESH_GROUP_TRIANGLES * m;
  s.map = 4 * m;
  s.args = task ? 32 : 0;
  // Larger counts may have wrapped the unsigned products above, but those are discarded here
  // before *out is written.
  if ((u64)groups > 0x7FFFFFFFull) return 0;
  // This admits at most 6987 groups with a task shader and 226623 without.
  if (s.task + s.vertices + s.triangles + s.map + s.args > MESH_DRAW_MAX) return 0;
  *out = s;
  return 1;
}

int vk_mesh_cs_alloc(u64 fence, VkDeviceSize size, VkBuffer *buf, VkDeviceSize *off, VkDeviceAddress *addr) {
  // A new fence starts a new list, registered for release at once, so that even a failed
  // allocation below leaves nothing behind.
  if (!cur || cur_fence != fence) {
    cur = static_cast<MeshList *>(calloc(1, sizeof(MeshList)));
    if (!cur) rt_fatal("vk: out of memory (mesh scratch)");
    cur_fence = fence;
    vk_completion_add(fence, give_back, cur);
  }
  // Rounding the size keeps every offset a multiple of 256: 4100 becomes 4352.
  size = (size + 255) & ~(VkDeviceSize)255;
  MeshChunk *last = cur->n ? &cur->c[cur->n - 1] : nullptr;
  // Only the newest chunk is tried; the room left in earlier ones stays unused until the fence
  // completes.
  if (!last || last->size - last->used < size) {
    MeshChunk k{};
    // A request above 64 MiB bypasses the spares and gets a chunk of exactly its size.
    if (!(size <= MESH_CHUNK && take_spare(&k)) && !chunk_make(size > MESH_CHUNK ? size : MESH_CHUNK, &k)) return 0;
    if (cur->n == cur->cap) {
      int cap = cur->cap ? cur->cap * 2 : 4;
      auto *c = static_cast<MeshChunk *>(realloc(cur->c, cap * sizeof(MeshChunk)));
      if (!c) rt_fatal("vk: out of memory (mesh scratch)");
      cur->c = c;
      cur->cap = cap;
    }
    cur->c[cur->n++] = k;
    // Taken again because realloc may have moved the array.
    last = &cur->c[cur->n - 1];
  }
  *buf = last->buf;
  *off = last->used;
  *addr = last->addr + last->used;
  last->used += size;
  return 1;
}

int mesh_cs_spare_count(void) {
  plat_mutex_lock(&lock);
  int n = nspare;
  plat_mutex_unlock(&lock);
  return n;
}

// Empties the spares under the lock and destroys them after it. Chunks still in a fence's list are
// not touched; they come back through give_back.
void mesh_scratch_shutdown(void) {
  plat_mutex_lock(&lock);
  MeshChunk all[MESH_SPARE];
  int n = nspare;
  for (int i = 0; i < n; i++) all[i] = spare[i];
  nspare = 0;
  plat_mutex_unlock(&lock);
  for (int i = 0; i < n; i++) chunk_destroy(&all[i]);
}
