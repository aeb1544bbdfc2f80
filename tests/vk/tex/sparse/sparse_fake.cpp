/*
 * Answers the sparse residency code's device calls from the global sp_fake and records there what
 * was asked, so a test steers results by setting some fields and checks behaviour by reading
 * others. Binds are only copied into a list, and slot contents exist as one u32 per buffer and
 * slot index. Completion callbacks queue up until complete() or sp_fake_end runs them.
 * sp_fake_begin has to install the sink before sparse code runs, and sp_fake_end shuts that code
 * down while the sink is still in place, because the live counters check the frees made then.
 */
#include "tests/vk/tex/sparse/sparse_fake.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "tests/support/logged.h"

SpFake sp_fake;

namespace {

// All handle types draw on one counter, raised before use, so no two are equal and none is null;
// the first is 0x10010.
template <class T> T handle(void) { return (T)(uintptr_t)(sp_fake.next += 0x10); }
u32 level_size(u32 size, u32 l) { return std::max(size >> l, 1u); }

int supported(void) { return sp_fake.supported; }

// The create info is ignored. image_create fills its tail requirements through this too, so the
// query and the created image agree on the block shape.
u32 format_props(const VkImageCreateInfo *, VkSparseImageFormatProperties *out, u32 max) {
  if (!max) return 0;
  out[0] = VkSparseImageFormatProperties{};
  out[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  out[0].imageGranularity = {sp_fake.gw, sp_fake.gh, 1};
  out[0].flags = (sp_fake.nonstandard ? VK_SPARSE_IMAGE_FORMAT_NONSTANDARD_BLOCK_SIZE_BIT : 0) |
                 (sp_fake.single_tail ? VK_SPARSE_IMAGE_FORMAT_SINGLE_MIPTAIL_BIT : 0);
  return 1;
}

// Levels of whole blocks first, then a one-block mip tail per layer (or one for all).
u64 layer_bytes(const VkImageCreateInfo *ci, u32 *tail_lod) {
  // With 64x64 blocks, 512x512 and five levels give 64 + 16 + 4 + 1 = 85 blocks; level 4 (32x32)
  // ends the loop, so *tail_lod is 4. The result leaves the tail itself out.
  u64 bytes = 0;
  u32 l = 0;
  for (; l < ci->mipLevels; l++) {
    const u32 lw = level_size(ci->extent.width, l), lh = level_size(ci->extent.height, l);
    if (lw < sp_fake.gw || lh < sp_fake.gh) break;
    bytes += (u64)((lw + sp_fake.gw - 1) / sp_fake.gw) * ((lh + sp_fake.gh - 1) / sp_fake.gh) * sp_fake.slot;
  }
  *tail_lod = l;
  return bytes;
}

VkResult image_create(const VkImageCreateInfo *ci, VkImage *img, SparseImageInfo *info) {
  // Fails before a handle is made or recorded, so sp_fake.images stays empty for tests of refused
  // textures.
  if (sp_fake.create_fails) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  u32 lod = 0;
  const u64 layer = layer_bytes(ci, &lod);
  // layer_bytes gives mipLevels when every level holds whole blocks: then there is no tail.
  const bool tail = lod < ci->mipLevels;
  *img = handle<VkImage>();
  sp_fake.images[(u64)(uintptr_t)*img] = *ci;
  *info = SparseImageInfo{};
  info->alignment = sp_fake.slot;
  info->type_bits = sp_fake.image_types;
  info->has_tail_req = 1;
  VkSparseImageMemoryRequirements &t = info->tail_req;
  format_props(ci, &t.formatProperties, 1);
  t.imageMipTailFirstLod = lod;
  t.imageMipTailSize = tail ? sp_fake.slot : 0;
  // Each layer's tail follows its own blocks, so layer n's tail is at layer + n * stride. For 85
  // blocks the stride is 86 slots.
  t.imageMipTailOffset = layer;
  t.imageMipTailStride = tail ? layer + sp_fake.slot : 0;
  info->size = (layer + (tail ? sp_fake.slot : 0)) * ci->arrayLayers;
  return VK_SUCCESS;
}

// Needs only the create info, no image; the mip tail is not counted.
u64 image_size(const VkImageCreateInfo *ci) {
  u32 lod;
  return layer_bytes(ci, &lod) * ci->arrayLayers;
}
u64 address_space(void) { return 1ull << 31; }

VkResult buffer_create(u64, VkBuffer *buf, u64 *align, u32 *types) {
  *buf = handle<VkBuffer>();
  *align = 256;
  *types = sp_fake.buffer_types;
  sp_fake.live_buffers++;
  return VK_SUCCESS;
}
void buffer_destroy(VkBuffer) { sp_fake.live_buffers--; }

VkResult mem_alloc(u64, u64, u32 types, int prefer, SparseMem *out) {
  // Counts down once per call: with fail_mem at 2, two allocations fail and the third succeeds,
  // which lets a test fail a first try but not its retry.
  if (sp_fake.fail_mem) {
    sp_fake.fail_mem--;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  EXPECT_NE(types, 0u);
  *out = SparseMem{handle<VmaAllocation>(), handle<VkDeviceMemory>(), 0x1000, (u8)prefer};
  sp_fake.live_mem++;
  return VK_SUCCESS;
}
// mem_alloc never hands out a null alloc, so an empty SparseMem was not counted and must not lower
// the count.
void mem_free(const SparseMem *m) {
  if (m->alloc) sp_fake.live_mem--;
}
VkResult buffer_bind(VkBuffer, const SparseMem *) { return VK_SUCCESS; }

VkCommandBuffer batch_begin(void) {
  sp_fake.batches++;
  return (VkCommandBuffer)(uintptr_t)0xcb;
}
void batch_end(void) {}

// Clears the slots from off / slot up to (off + size) / slot: 0x10000 bytes at 0x20000 clear slot
// 2 alone. The zeros counter counts calls, not slots.
void zero(VkCommandBuffer, VkBuffer buf, u64 off, u64 size) {
  sp_fake.zeros++;
  for (u64 i = off / sp_fake.slot; i < (off + size) / sp_fake.slot; i++) sp_fake.tags[{(u64)(uintptr_t)buf, i}] = 0;
}
void fill(VkCommandBuffer, VkBuffer buf, u64 off, const void *bytes, u64 n) {
  sp_fake.fills++;
  // Starts at zero so that a record shorter than four bytes leaves the rest of the tag zero.
  u32 t = 0;
  memcpy(&t, bytes, std::min<u64>(n, 4));
  sp_fake.tags[{(u64)(uintptr_t)buf, off / sp_fake.slot}] = t;
}

VkSemaphore semaphore(int) {
  sp_fake.live_sems++;
  return handle<VkSemaphore>();
}
void semaphore_destroy(VkSemaphore) { sp_fake.live_sems--; }

// Copies everything out of the bind info, since the caller's arrays need to last only for the
// call.
VkResult bind(const VkBindSparseInfo *bi) {
  SpCall c;
  // Takes the head of the pNext chain to be the timeline values, or null. A semaphore without a
  // value there, such as a binary one, is recorded with 0.
  const auto *ti = static_cast<const VkTimelineSemaphoreSubmitInfo *>(bi->pNext);
  for (u32 i = 0; i < bi->waitSemaphoreCount; i++)
    c.waits.push_back({bi->pWaitSemaphores[i], ti && i < ti->waitSemaphoreValueCount ? ti->pWaitSemaphoreValues[i] : 0});
  for (u32 i = 0; i < bi->signalSemaphoreCount; i++)
    c.signals.push_back(
        {bi->pSignalSemaphores[i], ti && i < ti->signalSemaphoreValueCount ? ti->pSignalSemaphoreValues[i] : 0});
  // Binds of all images go into one list in the order given, which tests compare exactly; each
  // entry keeps its image.
  for (u32 i = 0; i < bi->imageBindCount; i++) {
    const VkSparseImageMemoryBindInfo &ii = bi->pImageBinds[i];
    for (u32 k = 0; k < ii.bindCount; k++) {
      const VkSparseImageMemoryBind &b = ii.pBinds[k];
      c.binds.push_back(SpBind{ii.image, b.subresource.mipLevel, b.subresource.arrayLayer, b.offset.x, b.offset.y,
                               b.extent.width, b.extent.height, b.memory, b.memoryOffset});
    }
  }
  for (u32 i = 0; i < bi->imageOpaqueBindCount; i++)
    for (u32 k = 0; k < bi->pImageOpaqueBinds[i].bindCount; k++) c.opaque.push_back(bi->pImageOpaqueBinds[i].pBinds[k]);
  sp_fake.calls.push_back(c);
  return VK_SUCCESS;
}

VkSemaphore main_timeline(void) { return sp_fake.main_tl; }
// The test sets issued and done by hand; neither bind nor complete() moves them.
u64 issued(void) { return sp_fake.issued; }
u64 done(void) { return sp_fake.done; }
// Only a depth counter, so it excludes no other thread.
void queue_lock(void) { sp_fake.locked++; }
void queue_unlock(void) { sp_fake.locked--; }
void completion(u64 value, void (*fn)(void *), void *arg) { sp_fake.completions.push_back({value, fn, arg}); }
void lost(void) {}

// Looks up the 64 KiB page holding addr: 0x8200012345 finds the entry at 0x8200010000. *pa is the
// page's start without the offset, or 0 when unmapped.
int phys(u64 addr, u64 *pa) {
  const auto it = sp_fake.pages.find(addr & ~(kPg - 1));
  *pa = it == sp_fake.pages.end() ? 0 : it->second;
  return it != sp_fake.pages.end();
}
u64 default_mib(void) { return sp_fake.default_mib; }
void destroy_note(u64) {}
void idle(void) {}

// Capture reads give the slot's tag in the first four bytes of an otherwise zero block.
struct Read {
  std::vector<u8> bytes;
};
// The ticket belongs to the caller until read_free, and the bytes from read_bytes last as long.
// The tag is copied here, so later changes do not show; size must be at least 4.
void *read_start(VkCommandBuffer, VkBuffer buf, u64 off, u64 size) {
  auto *r = new Read{std::vector<u8>(size)};
  const u32 t = sp_fake.tags[{(u64)(uintptr_t)buf, off / sp_fake.slot}];
  memcpy(r->bytes.data(), &t, 4);
  return r;
}
// Nothing to wait for: read_start has already filled the bytes.
void batch_wait(void) {}
const void *read_bytes(void *ticket, u64) { return static_cast<Read *>(ticket)->bytes.data(); }
void read_free(void *ticket) { delete static_cast<Read *>(ticket); }

}  // namespace

// C++ requires designated initializers to follow the member order of SparseSink; an entry left out
// would be null.
const SparseSink sp_fake_sink = {
    .supported = supported,
    .format_props = format_props,
    .image_create = image_create,
    .image_size = image_size,
    .address_space = address_space,
    .buffer_create = buffer_create,
    .buffer_destroy = buffer_destroy,
    .mem_alloc = mem_alloc,
    .mem_free = mem_free,
    .buffer_bind = buffer_bind,
    .batch_begin = batch_begin,
    .batch_end = batch_end,
    .zero = zero,
    .fill = fill,
    .semaphore = semaphore,
    .semaphore_destroy = semaphore_destroy,
    .bind = bind,
    .main_timeline = main_timeline,
    .issued = issued,
    .done = done,
    .queue_lock = queue_lock,
    .queue_unlock = queue_unlock,
    .completion = completion,
    .lost = lost,
    .phys = phys,
    .default_mib = default_mib,
    .destroy_note = destroy_note,
    .idle = idle,
    .read_start = read_start,
    .batch_wait = batch_wait,
    .read_bytes = read_bytes,
    .read_free = read_free,
};

void sp_fake_begin(void) {
  vk_sparse_shutdown();  // whatever an earlier test left, with the sink it was made by
  // Reset only after the shutdown, whose frees would otherwise push the new live counters below
  // zero.
  sp_fake = SpFake{};
  sparse_test_sink(&sp_fake_sink);
}

void sp_fake_end(void) {
  vk_sparse_shutdown();
  // Callbacks that never ran were disarmed by the shutdown: they only free themselves.
  for (const SpCompletion &c : sp_fake.completions) c.fn(c.arg);
  // The callbacks have freed their arguments, so these entries must not run again.
  sp_fake.completions.clear();
  EXPECT_EQ(sp_fake.live_mem, 0) << "memory left after the shutdown";
  EXPECT_EQ(sp_fake.live_buffers, 0);
  EXPECT_EQ(sp_fake.live_sems, 0);
  sparse_test_sink(nullptr);
}

void SparseTable::SetUp() { sp_fake_begin(); }

void SparseTable::TearDown() {
  // Images a test already destroyed are in the list too; destroying one again just returns 0.
  for (VkImage img : made_) vk_sparse_destroy(img);
  sp_fake_end();
  // Unset before the settings are forgotten, so the next test cannot read this one's values. A
  // value from outside the test is removed, not restored.
  for (const std::string &n : set_) unsetenv(n.c_str());
  sp_settings_forget();
}

void SparseTable::settings(std::initializer_list<std::pair<const char *, const char *>> list) {
  for (const auto &[k, v] : list) {
    setenv(k, v, 1);
    set_.push_back(k);
  }
  sp_settings_forget();
}

VkImage SparseTable::make(u64 addr, u32 w, u32 h, u32 levels, u32 layers, i32 fmt, VkSparseTail *tail) {
  const VkImage img = sp_make(addr, w, h, levels, layers, fmt, tail);
  if (img) made_.push_back(img);
  return img;
}

// Describes one texture twice, as a QGX descriptor whose layout gives the byte size and as a
// Vulkan create info; size, levels, layers and format must agree in both.
VkImage sp_make(u64 addr, u32 w, u32 h, u32 levels, u32 layers, i32 fmt, VkSparseTail *tail) {
  qgx_texdesc d{};
  d.target = layers > 1 ? 4 : 1;
  d.format = fmt;
  d.flags = SP_TEX_FLAG;
  d.width = w, d.height = h, d.depth = layers, d.levels = levels;
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = fmt == 39 ? VK_FORMAT_R8G8B8A8_UINT : VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {w, h, 1};
  ci.mipLevels = levels;
  ci.arrayLayers = layers;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  // These three bits make up the usage 0x7 that the refusal test expects in its log line.
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImage img = VK_NULL_HANDLE;
  VkSparseTail t;
  // The tail goes to a local first, so the caller's stays untouched when the texture is refused.
  if (!vk_sparse_create(&ci, &d, addr, L.size, &img, &t)) return VK_NULL_HANDLE;
  if (tail) *tail = t;
  return img;
}

// The page table changes before the remap call, so phys already gives the new state. va must be
// page-aligned or phys will not find it, and physical address 0 cannot be mapped.
void sp_map(u64 va, u64 pa) {
  if (pa) sp_fake.pages[va] = pa;
  else sp_fake.pages.erase(va);
  vk_sparse_remap(va, kPg);
}

// Returns copies of just the calls added here, empty when nothing was pending.
std::vector<SpCall> SparseTable::issue(u64 fence) {
  const size_t n = sp_fake.calls.size();
  EXPECT_EQ(vk_sparse_order(fence, 2).signal, VK_NULL_HANDLE);
  return std::vector<SpCall>(sp_fake.calls.begin() + (long)n, sp_fake.calls.end());
}

void SparseTable::complete(u64 value) {
  std::vector<SpCompletion> due, rest;
  for (const SpCompletion &c : sp_fake.completions) (c.value <= value ? due : rest).push_back(c);
  // Stored before any callback runs, so a completion that a callback queues is kept and cannot
  // disturb the loop. With values 2, 5 and 7, complete(5) runs 2 and 5 and leaves 7.
  sp_fake.completions = rest;
  for (const SpCompletion &c : due) c.fn(c.arg);
}

// Null also for an image that is not sparse or a block index past the last layer. The lock covers
// only the lookup; nothing here keeps the slot alive afterwards.
Slot *sp_bound(VkImage img, u32 b) {
  plat_mutex_lock(&sp_lock);
  const SparseImg *si = sp_find(img);
  Slot *s = si && b < si->layers * si->nblk ? si->bound[b] : nullptr;
  plat_mutex_unlock(&sp_lock);
  return s;
}

std::string SparseTable::logged(const std::function<void()> &fn) { return test_logged(fn); }

int SparseTable::count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Uses the same key as zero and fill, buffer and slot index; a slot never touched reads as 0.
u32 SparseTable::tag(const Slot *s) { return sp_fake.tags[{(u64)(uintptr_t)s->blk->buf, s->idx}]; }
void SparseTable::set_tag(const Slot *s, u32 t) { sp_fake.tags[{(u64)(uintptr_t)s->blk->buf, s->idx}] = t; }
