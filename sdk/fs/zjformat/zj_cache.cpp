// Reads of compressed blocks through the decoded-block cache: shared lookups, one loader per
// missing block (others wait on its load mutex and then find it cached), second-chance eviction
// that keeps one buffer, one map node and one list node for the next insertion.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

namespace {

template <class Data>
Status copy_out(Data &d, uint64_t offset, size_t maximum, uint8_t *destination, size_t *copied) {
  if (offset >= d.bytes.size()) return fail(ErrorCode::format, "file offset maps outside cached block");
  const size_t n = std::min<uint64_t>(d.bytes.size() - offset, maximum);
  std::memcpy(destination, d.bytes.data() + offset, n);
  *copied = n;
  return success();
}

}  // namespace

Status Archive::read_cached_slice(uint32_t id, uint64_t offset, size_t maximum,
                                  uint8_t *destination, size_t *copied, ReadBuffer *scratch) {
  *copied = 0;
  Status st = check_cancelled();
  if (!st) return st;
  BlockCache &c = *cache_;

  // A hit: take a reference and a pin under the shared lock, copy outside it.
  auto find = [&c](uint32_t key) -> CachedBlock {
    std::shared_lock lock(c.lock);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) return nullptr;
    CachedBlock hit = it->second.block;
    hit->pins.fetch_add(1, std::memory_order_acq_rel);
    hit->referenced.store(true, std::memory_order_relaxed);
    return hit;
  };
  auto copy_pinned = [&](const CachedBlock &hit) {
    Status s = copy_out(*hit, offset, maximum, destination, copied);
    hit->pins.fetch_sub(1, std::memory_order_acq_rel);
    return s;
  };
  if (CachedBlock hit = find(id)) return copy_pinned(hit);

  std::unique_lock load(c.loads[id % c.loads.size()]);
  st = check_cancelled();
  if (!st) return st;
  if (CachedBlock hit = find(id)) {
    load.unlock();
    return copy_pinned(hit);
  }

  CachedBlock fresh;
  {
    std::unique_lock lock(c.lock);
    fresh = std::move(c.spare);
  }
  if (!fresh) fresh = std::make_shared<BlockData>();
  st = load_block(id, true, &fresh->bytes, nullptr, scratch);
  if (!st) return st;
  st = check_cancelled();
  if (!st) return st;
  const uint64_t size = fresh->bytes.size();
  if (offset >= size) return fail(ErrorCode::format, "file offset maps outside decoded block");

  if (options_.max_cached_blocks == 0 || size > options_.max_cached_block_bytes) {
    load.unlock();
    st = copy_out(*fresh, offset, maximum, destination, copied);
    std::unique_lock lock(c.lock);
    if (!c.spare) c.spare = std::move(fresh);
    return st;
  }

  fresh->pins.store(1, std::memory_order_relaxed);
  fresh->referenced.store(false, std::memory_order_relaxed);
  {
    std::unique_lock lock(c.lock);
    while (!c.entries.empty() && (c.bytes + size > options_.max_cached_block_bytes ||
                                  c.entries.size() >= options_.max_cached_blocks)) {
      auto it = c.entries.find(c.lru.front());
      CachedBlock &old = it->second.block;
      if (old->referenced.exchange(false, std::memory_order_relaxed)) {
        c.lru.splice(c.lru.end(), c.lru, c.lru.begin());  // second chance
        continue;
      }
      c.bytes -= old->bytes.size();
      CachedBlock victim = std::move(old);
      if (c.spare_position.empty())
        c.spare_position.splice(c.spare_position.begin(), c.lru, c.lru.begin());
      else
        c.lru.pop_front();
      auto node = c.entries.extract(it);
      if (c.spare_node.empty()) c.spare_node = std::move(node);
      // Nobody can take a new reference while the lock is held exclusively, so a count of one
      // means the cache was the only holder.
      if (victim.use_count() == 1 && victim->pins.load(std::memory_order_acquire) == 0 &&
          (!c.spare || c.spare->bytes.capacity() < victim->bytes.capacity()))
        c.spare = std::move(victim);
    }
    if (!c.spare_position.empty()) {
      c.spare_position.front() = id;
      c.lru.splice(c.lru.end(), c.spare_position, c.spare_position.begin());
    } else {
      c.lru.push_back(id);
    }
    auto position = std::prev(c.lru.end());
    if (!c.spare_node.empty()) {
      c.spare_node.key() = id;
      c.spare_node.mapped() = BlockCache::Slot{fresh, position};
      c.entries.insert(std::move(c.spare_node));
      c.spare_node = {};
    } else {
      c.entries.emplace(id, BlockCache::Slot{fresh, position});
    }
    c.bytes += size;
  }
  load.unlock();
  return copy_pinned(fresh);
}

}  // namespace zj
