// Making a slot: a place in a slot block of 256 (a new block when none has room), held to the
// budget for big images, with a row of blocks kept in consecutive slots so that their binds merge,
// and its contents: zeros when its place held an older slot, a capture's bytes when there are any.
#include <algorithm>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

namespace {

constexpr u64 kMiB = 1ull << 20;

bool pow2(i64 n) { return n > 0 && (n & (n - 1)) == 0; }

Lane *lane_for(const SparseImg *si, u32 layer, u32 level, u32 ty, u32 sy) REQUIRES(sp_lock) {
  for (Lane &l : sp.lanes)
    if (l.img == si && l.layer == layer && l.level == level && l.ty == ty && l.sy == sy) return &l;
  Lane &l = sp.lanes[sp.lane_at];
  sp.lane_at = (sp.lane_at + 1) % (int)SP_LANES;
  l = Lane{si, layer, level, ty, sy, nullptr, 0, 0};
  return &l;
}

SlotBlock *block_with_room(const SparseImg *si, int merge) REQUIRES(sp_lock) {
  if (merge)
    for (SlotBlock *b = sp.blocks; b; b = b->next)
      if (b->type_bits == si->type_bits && b->slot_size == si->slot_size && b->top < SP_SLOTS) return b;
  for (SlotBlock *b = sp.blocks; b; b = b->next)
    if (b->type_bits == si->type_bits && b->slot_size == si->slot_size && b->used < SP_SLOTS) return b;
  return nullptr;
}

void over_budget(void) REQUIRES(sp_lock) {
  const i64 n = ++sp.n_over;
  if (n <= 4 || pow2(n))
    rt_log("vk: sparse: tile slots over KZV_SPARSE_MIB (%lld MiB in blocks; %lld tiles left non-resident)",
           (long long)(sp_budget_bytes() / kMiB), (long long)n);
}

void block_failed(const SparseImg *si, u64 bytes, VkResult r, u32 buf_types, u32 types) REQUIRES(sp_lock) {
  bool seen = false;
  for (int i = 0; i < sp.nfail_pairs; i++) seen |= sp.fail_pairs[i][0] == buf_types && sp.fail_pairs[i][1] == si->type_bits;
  if (!seen && sp.nfail_pairs < 8) {
    sp.fail_pairs[sp.nfail_pairs][0] = buf_types;
    sp.fail_pairs[sp.nfail_pairs++][1] = si->type_bits;
    rt_log("vk: sparse: tile block of %llu KiB failed (%d): buffer types %#x, image types %#x, both %#x",
           (unsigned long long)(bytes >> 10), (int)r, buf_types, si->type_bits, types);
  }
  const i64 n = ++sp.n_failed;
  if (n <= 8 || pow2(n))
    rt_log("vk: sparse: no memory for a tile slot (%lld failed, %lld slots live)", (long long)n, (long long)sp.n_slots);
}

// A new block of 256 slots with a buffer over it (zero-filled in the batch), or without one when
// the buffer cannot share the image's memory types.
SlotBlock *new_block(const SparseImg *si, VkCommandBuffer cb) REQUIRES(sp_lock) {
  const u64 bytes = SP_SLOTS * si->slot_size;
  const int no_buffer = sp_no_buffer();
  VkBuffer buf = VK_NULL_HANDLE;
  u64 balign = 0;
  u32 btypes = 0;
  if (!no_buffer && sp_sink->buffer_create(bytes, &buf, &balign, &btypes) != VK_SUCCESS) buf = VK_NULL_HANDLE;
  u32 types = si->type_bits & btypes;
  if (buf && !types) {
    sp_sink->buffer_destroy(buf);
    buf = VK_NULL_HANDLE;
  }
  if (!buf) {
    if (!sp.nobuf_said) {
      sp.nobuf_said = 1;
      rt_log("vk: sparse: tile blocks without a buffer (buffer types %#x, image types %#x%s): slots not zero-filled",
             btypes, si->type_bits, no_buffer ? ", KZV_SPARSE_NO_BUFFER" : "");
    }
    types = si->type_bits;
  }
  SparseMem m{};
  VkResult r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (types) {
    const u64 align = std::max(balign, si->slot_size);
    r = sp_sink->mem_alloc(bytes, align, types, 0, &m);
    if (r != VK_SUCCESS) {
      r = sp_sink->mem_alloc(bytes, align, types, 1, &m);
      if (r == VK_SUCCESS && !sp.host_said) {
        sp.host_said = 1;
        rt_log("vk: sparse: memory outside the GPU's own (device-local full or too small)");
      }
    }
  }
  if (r != VK_SUCCESS) {
    if (buf) sp_sink->buffer_destroy(buf);
    block_failed(si, bytes, r, btypes, types);
    return nullptr;
  }
  if (buf && sp_sink->buffer_bind(buf, &m) != VK_SUCCESS) {
    sp_sink->buffer_destroy(buf);
    buf = VK_NULL_HANDLE;
  }
  auto *b = static_cast<SlotBlock *>(calloc(1, sizeof(SlotBlock)));
  if (!b) rt_fatal("vk: out of memory (sparse block)");
  b->buf = buf;
  b->m = m;
  b->slot_size = si->slot_size;
  b->type_bits = si->type_bits;
  SlotBlock **tail = &sp.blocks;
  while (*tail) tail = &(*tail)->next;
  *tail = b;
  sp.n_blocks++;
  if (m.host) sp.n_host_blocks++;
  if (buf) sp_sink->zero(cb, buf, 0, bytes);
  return b;
}

}  // namespace

Slot *slot_get(const SlotKey &key, SparseImg *si, u32 layer, u32 level, u32 ty, u32 sy, u32 x, VkCommandBuffer cb) {
  const int merge = sp_merge_on();
  Lane *lane = lane_for(si, layer, level, ty, sy);
  SlotBlock *b = nullptr;
  const bool from_lane = lane->b && lane->next < lane->end && lane->b->busy[lane->next] != 1;
  if (from_lane) b = lane->b;
  else b = block_with_room(si, merge);
  if (!sp_budget_allows(si, si->slot_size, b == nullptr)) {
    over_budget();
    return nullptr;
  }
  if (!b && !(b = new_block(si, cb))) return nullptr;

  u32 idx;
  if (from_lane) {
    idx = lane->next++;
  } else if (merge && b->top < SP_SLOTS) {
    // This block and the rest of the row: the following blocks of the row get the following slots.
    const u32 left = si->bx[level] - x / si->gw;
    lane->b = b;
    lane->next = b->top;
    lane->end = b->top + std::min(left, SP_SLOTS - b->top);
    b->top = lane->end;
    idx = lane->next++;
  } else {
    idx = 0;
    while (b->busy[idx] == 1) idx++;
  }
  const u8 was = b->busy[idx];
  b->busy[idx] = 1;
  b->used++;
  b->top = std::max(b->top, idx + 1);

  auto *s = static_cast<Slot *>(calloc(1, sizeof(Slot)));
  if (!s) rt_fatal("vk: out of memory (sparse slot)");
  s->key = key;
  s->blk = b;
  s->idx = idx;
  qgx_hm_put(&sp.slots, &s->key, s);
  sp.n_slots++;
  if (b->buf) {
    const u64 off = (u64)idx * b->slot_size;
    if (const auto *c = static_cast<const SpBytes *>(qgx_hm_get(&sp.cap_pending, &key))) {
      // Contents shorter than the slot leave zeros after them, never an older slot's bytes.
      const u64 n = std::min(c->n, b->slot_size);
      if (n < b->slot_size && was == 2) sp_sink->zero(cb, b->buf, off, b->slot_size);
      if (n) sp_sink->fill(cb, b->buf, off, c->bytes, n);
      s->written = 1;
      sp.n_written++;
    } else if (was == 2) {
      sp_sink->zero(cb, b->buf, off, b->slot_size);
    }
  }
  return s;
}
