// A CPU-visible pool gets one buffer over its guest storage: mapped in place at the guest address,
// a shadow copy, or the guest pages imported as Vulkan memory, the first of these that works.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_backing_int.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "platform/plat_vm.h"

namespace {
std::atomic<i64> n_refused;  // placed maps refused, for the log

unsigned long long ull(u64 v) { return v; }
// The alignment must be a power of two, since the mask relies on it. With 4096, 0x12345 goes down
// to 0x12000 and up to 0x13000; an aligned address stays put in both.
u64 align_down(u64 a, u64 al) { return a & ~(al - 1); }
u64 align_up(u64 a, u64 al) { return (a + al - 1) & ~(al - 1); }

// The lowest memory type of bits whose flags include want; -1 when none.
int lowest_type(const VkCtx *c, u32 bits, VkMemoryPropertyFlags want) {
  // A want of 0 matches every type in bits, so the result is then simply the lowest type that bits
  // allows.
  for (u32 i = 0; i < c->mem_props.memoryTypeCount; i++)
    if ((bits & (1u << i)) && (c->mem_props.memoryTypes[i].propertyFlags & want) == want) return (int)i;
  return -1;
}

VkBufferCreateInfo pool_buffer_info(const VkCtx *c, u64 n) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = n;
  bi.usage = pool_usage(c);
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  return bi;
}

// Maps Vulkan memory in place over the pool's pages. A refusal before the placed map leaves the
// guest range alone; a failed placed map leaves fresh pages holding the pool's bytes as before.
int place(VkCtx *c, PoolRec *r, u64 addr, u64 size, const BackingFns &f) {
  // The pool is widened to whole 4096-byte pages: addr 0x10800 with size 0x1000 gives lo 0x10000
  // and n 0x2000. Offset 0 of the buffer is therefore lo, not addr.
  const u64 lo = align_down(addr, 4096), n = align_up(addr + size, 4096) - lo;
  // Null as long as every step has worked. Each later step runs only while it is null, so any
  // failure falls through to the shared log and cleanup at the end.
  const char *why = nullptr;
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkBufferCreateInfo bi = pool_buffer_info(c, n);
  if (vkCreateBuffer(c->device, &bi, nullptr, &buf) != VK_SUCCESS) {
    buf = VK_NULL_HANDLE;
    why = "no buffer";
  }
  int type = -1;
  if (!why) {
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(c->device, buf, &req);
    type = lowest_type(c, req.memoryTypeBits,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                           VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    // The whole allocation gets mapped at lo, so its size has to be exactly n: a larger one would
    // cover pages beyond the pool's range.
    if (type < 0) why = "no cached host-visible memory type";
    else if (req.size != n) why = "the allocation would not be the pool's size";
  }
  if (!why) {
    VkMemoryDedicatedAllocateInfo ded{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    ded.buffer = buf;
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.pNext = &ded;
    ai.allocationSize = n;
    ai.memoryTypeIndex = (u32)type;
    if (vkAllocateMemory(c->device, &ai, nullptr, &mem) != VK_SUCCESS) {
      mem = VK_NULL_HANDLE;
      why = "no memory";
    } else if (vkBindBufferMemory(c->device, buf, mem, 0) != VK_SUCCESS) {
      why = "bind failed";
    }
  }
  // Used for two maps: first at an address the driver picks, to fill the memory, then with the
  // placed flag and address added.
  VkMemoryMapInfoKHR mi{VK_STRUCTURE_TYPE_MEMORY_MAP_INFO_KHR};
  mi.memory = mem;
  mi.offset = 0;
  mi.size = VK_WHOLE_SIZE;
  void *p = nullptr;
  if (!why && (f.map2(c->device, &mi, &p) != VK_SUCCESS || !p)) why = "map failed";
  if (!why) {
    mem_commit_range(lo, n);
    // Kept until the placed map holds: if it fails, the fresh pages put back get these bytes.
    void *saved = malloc(n);
    if (!saved) rt_fatal("vk: out of memory placing pool %#llx", ull(addr));
    memcpy(saved, reinterpret_cast<const void *>(lo), n);
    // The memory takes the pool's bytes before it replaces the pages, so the guest finds the same
    // contents afterwards. The type is host-coherent, so no flush is needed.
    memcpy(p, saved, n);
    VkMemoryUnmapInfoKHR ui{VK_STRUCTURE_TYPE_MEMORY_UNMAP_INFO_KHR};
    ui.memory = mem;
    // Vulkan allows a memory object only one mapping at a time, so the first must go before the
    // placed one is made.
    f.unmap2(c->device, &ui);
    VkMemoryMapPlacedInfoEXT at{VK_STRUCTURE_TYPE_MEMORY_MAP_PLACED_INFO_EXT};
    at.pPlacedAddress = reinterpret_cast<void *>(lo);
    mi.pNext = &at;
    mi.flags = VK_MEMORY_MAP_PLACED_BIT_EXT;
    void *q = nullptr;
    VkResult res = f.map2(c->device, &mi, &q);
    // The record is written only from here on. A refusal leaves it untouched, and back can hand it
    // to the next method.
    if (res == VK_SUCCESS && q == reinterpret_cast<void *>(lo)) {
      free(saved);
      r->buf = buf;
      r->mem = mem;
      r->placed = 1;
      // unplace relies on this exact range when the pool is destroyed: it saves, unmaps and
      // refills these bytes.
      r->import_lo = lo;
      r->import_hi = lo + n;
      gen_placed_add(lo, lo + n);
      placed_n.fetch_add(1);
      placed_bytes.fetch_add((i64)n);
      n_imports.fetch_add(1);
      return 1;
    }
    if (res == VK_SUCCESS) f.unmap2(c->device, &ui);  // mapped, but elsewhere
    // A failed placed map may already have taken the old pages away, so they are replaced in every
    // case. Without pages there is nowhere to put the saved bytes, hence the fatal error.
    if (!plat_mem_replace_anon(lo, n)) rt_fatal("vk: pool %#llx: placed map failed and the range is lost", ull(addr));
    mem_thaw(lo, n);
    memcpy(reinterpret_cast<void *>(lo), saved, n);
    free(saved);
    why = "placed map failed";
  }
  // fetch_add returns the count before the addition, so the first four refusals are logged and
  // later ones only counted.
  if (n_refused.fetch_add(1) + 1 <= 4)
    rt_log("vk: pool %#llx+%#llx not placed (%s): shadow copy instead", ull(addr), ull(size), why);
  if (buf) vkDestroyBuffer(c->device, buf, nullptr);
  if (mem) vkFreeMemory(c->device, mem, nullptr);
  return 0;
}

// Imports the guest pages of the pool (widened to the import alignment) as Vulkan memory.
int host_import(VkCtx *c, PoolRec *r, u64 addr, u64 size, const BackingFns &f) {
  if (!c->has_emh) {
    rt_log("vk: pool %#llx+%#llx: no shadow and no VK_EXT_external_memory_host to import it", ull(addr), ull(size));
    return 0;
  }
  if (shadow_on) rt_log("vk: pool %#llx+%#llx: imported instead", ull(addr), ull(size));
  // Vulkan wants both the pointer and the size of an import to be multiples of this. With 0x10000,
  // a pool at 0x12000 of size 0x1000 becomes 0x10000 to 0x20000. A reported 0 falls back to 4096.
  const u64 a = c->min_imported_host_alignment ? c->min_imported_host_alignment : 4096;
  r->import_lo = align_down(addr, a);
  r->import_hi = align_up(addr + size, a);
  const u64 n = r->import_hi - r->import_lo;
  void *host = reinterpret_cast<void *>(r->import_lo);
  mem_commit_range(r->import_lo, n);
  VkMemoryHostPointerPropertiesEXT hp{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  // An absent entry point is turned into an error code, so it takes the same exit as a refused
  // pointer.
  VkResult res = f.host_props
                     ? f.host_props(c->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, host, &hp)
                     : VK_ERROR_EXTENSION_NOT_PRESENT;
  if (res != VK_SUCCESS || !hp.memoryTypeBits) {
    rt_log("vk: pool %#llx+%#llx: host pointer not importable (%d)", ull(addr), ull(size), (int)res);
    return 0;
  }
  // The buffer has to be created for the same handle type as the memory that is bound to it.
  VkExternalMemoryBufferCreateInfo ext{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
  ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  VkBufferCreateInfo bi = pool_buffer_info(c, n);
  bi.pNext = &ext;
  res = vkCreateBuffer(c->device, &bi, nullptr, &r->buf);
  if (res != VK_SUCCESS) {
    r->buf = VK_NULL_HANDLE;
    rt_log("vk: pool %#llx: vkCreateBuffer for the import failed (%d)", ull(addr), (int)res);
    return 0;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(c->device, r->buf, &req);
  // The type must suit the buffer and the host pointer alike: masks 0b1110 and 0b0110 leave types
  // 1 and 2.
  const u32 both = req.memoryTypeBits & hp.memoryTypeBits;
  int type = lowest_type(c, both, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // Host-visible coherent memory is preferred, but any type both sides accept will do.
  if (type < 0) type = lowest_type(c, both, 0);
  // The import covers exactly n bytes of guest memory and cannot grow, so a buffer that needs more
  // is refused; one that needs less still fits.
  if (type < 0 || req.size > n) {
    rt_log("vk: pool %#llx: no memory type for the import (buffer %#x, host %#x, size %#llx of %#llx)", ull(addr),
           req.memoryTypeBits, hp.memoryTypeBits, ull(req.size), ull(n));
    vkDestroyBuffer(c->device, r->buf, nullptr);
    r->buf = VK_NULL_HANDLE;
    return 0;
  }
  VkImportMemoryHostPointerInfoEXT im{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  im.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  im.pHostPointer = host;
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.pNext = &im;
  ai.allocationSize = n;
  ai.memoryTypeIndex = (u32)type;
  r->mem = VK_NULL_HANDLE;
  res = vkAllocateMemory(c->device, &ai, nullptr, &r->mem);
  // Binding is tried only after a successful allocation, and res then carries either failure into
  // the one cleanup below.
  if (res != VK_SUCCESS) r->mem = VK_NULL_HANDLE;
  else res = vkBindBufferMemory(c->device, r->buf, r->mem, 0);
  if (res != VK_SUCCESS) {
    rt_log("vk: pool %#llx+%#llx: host memory import failed (%d)", ull(addr), ull(size), (int)res);
    if (r->mem) vkFreeMemory(c->device, r->mem, nullptr);
    vkDestroyBuffer(c->device, r->buf, nullptr);
    // The handles are cleared because destroy_rec destroys whatever non-null buffer and memory it
    // finds in the record.
    r->buf = VK_NULL_HANDLE;
    r->mem = VK_NULL_HANDLE;
    return 0;
  }
  n_imports.fetch_add(1);
  return 1;
}

// place calls map2 and unmap2 unchecked, so both are tested here first. Each method returns 0 to
// let the next one try, and the result of host_import is final.
int back(VkCtx *c, PoolRec *r, u64 addr, u64 size, int may_place) {
  BackingFns f = backing_fns(c);
  if (may_place && c->has_placed && f.map2 && f.unmap2 && place(c, r, addr, size, f)) return 1;
  if (shadow_on && shadow_pool(c, r, addr, size)) return 1;
  return host_import(c, r, addr, size, f);
}
}  // namespace

int import_pool(VkCtx *c, PoolRec *r, u64 addr, u64 size) { return back(c, r, addr, size, 1); }

// With place skipped, no Vulkan memory is mapped over the guest range; lazy_back depends on that.
int import_pool_unplaced(VkCtx *c, PoolRec *r, u64 addr, u64 size) { return back(c, r, addr, size, 0); }
