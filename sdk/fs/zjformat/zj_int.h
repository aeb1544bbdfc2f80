// Internals of the ZJ reader shared by its source files, its tests and its fuzz target:
// little-endian field reads, range arithmetic, CRC-32C and SHA-256 paths, the decoded-block
// cache, and hooks into zj::Archive for tests.
#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "sdk/fs/zjformat/zj.h"

namespace zj::detail {

// Little-endian fields of the file format.
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t *p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }
inline void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

inline bool all_zero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

// x rounded up to a multiple of a (a power of two); false when that overflows.
inline bool round_up(uint64_t x, uint64_t a, uint64_t *out) {
  if (x > UINT64_MAX - (a - 1)) return false;
  *out = (x + a - 1) & ~(a - 1);
  return true;
}

// [offset, offset + size) lies inside [0, limit) without overflow.
inline bool fits(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// CRC-32C register functions: (register, bytes, length) -> register, without the final
// inversion. Start from 0xFFFFFFFF; a stored CRC matches when register ^ stored == 0xFFFFFFFF.
using Crc32cFn = uint32_t (*)(uint32_t reg, const uint8_t *bytes, size_t length);

// Slicing-by-8 tables: table 0 is the byte-wise table of the reflected polynomial 0x82f63b78;
// entry i of table k is (entry i of table k-1) >> 8 ^ table 0 at its low byte.
struct Crc32cTables {
  uint32_t t[8][256];
};
const Crc32cTables &crc32c_tables();  // built once, on first use
uint32_t crc32c_table(uint32_t reg, const uint8_t *bytes, size_t length);
// The 64-bit crc32 instruction; only callable where the processor has SSE4.2.
uint32_t crc32c_hardware(uint32_t reg, const uint8_t *bytes, size_t length);
bool crc32c_hardware_available();
// The function chosen once per process: hardware with SSE4.2, else the tables.
Crc32cFn crc32c_function();
inline uint32_t crc32c_update(uint32_t reg, const void *bytes, size_t length) {
  return crc32c_function()(reg, static_cast<const uint8_t *>(bytes), length);
}
// The standard CRC-32C of a byte range.
inline uint32_t crc32c(const void *bytes, size_t length) {
  return crc32c_update(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}
// The eight standard CRC-32C values of the eight consecutive n-byte pieces at data (n a multiple
// of 8); all zero for n 0. Only callable where the processor has SSE4.2.
void crc32c_hardware_x8(const uint8_t *data, size_t n, uint32_t out[8]);

// Test and fuzz hooks into the reader's private state and steps.
struct ArchiveAccess {
  static const OpenOptions &options(const Archive &a) { return a.options_; }
  static uint64_t catalog_offset(const Archive &a) { return a.catalog_offset_; }
  static uint64_t catalog_size(const Archive &a) { return a.catalog_size_; }
  static uint64_t manifest_offset(const Archive &a) { return a.manifest_offset_; }
  static uint64_t manifest_size(const Archive &a) { return a.manifest_size_; }
  static uint64_t data_offset(const Archive &a) { return a.data_offset_; }
  static uint64_t data_size(const Archive &a) { return a.data_size_; }
  static uint64_t media_offset(const Archive &a) { return a.media_offset_; }
  static uint64_t media_size(const Archive &a) { return a.media_size_; }
  static uint32_t media_record_count(const Archive &a) { return a.media_record_count_; }
  static uint64_t media_payload_offset(const Archive &a) { return a.media_payload_offset_; }
  static const std::vector<uint8_t> &media_expected_mask(const Archive &a) {
    return a.media_expected_mask_;
  }
  static const std::vector<uint32_t> &media_use_count(const Archive &a) {
    return a.media_use_count_;
  }
  static const std::vector<uint32_t> &snapshot_owner(const Archive &a) {
    return a.snapshot_owner_;
  }
  static Status zero_range(Archive &a, uint64_t offset, uint64_t length) {
    return a.zero_range(offset, length);
  }
};

}  // namespace zj::detail

namespace zj {

// One decoded block held by the cache.
struct Archive::BlockData {
  detail::LogicalBytes bytes;
  std::atomic<uint32_t> pins{0};          // readers currently copying from it
  std::atomic<bool> referenced{false};    // touched since the eviction scan last passed it
};

// The decoded-block cache: lookups share the lock, inserting, evicting and taking the spare
// hold it exclusively; a load mutex per (block id mod 256) lets one thread decode a missing
// block while the others wait for it.
struct Archive::BlockCache {
  struct Slot {
    CachedBlock block;
    std::list<uint32_t>::iterator position;
  };
  using Map = std::unordered_map<uint32_t, Slot>;
  std::shared_mutex lock;
  Map entries;
  std::list<uint32_t> lru;  // block ids, least recently inserted or given a second chance first
  std::array<std::mutex, 256> loads;
  uint64_t bytes = 0;                   // decoded bytes held
  CachedBlock spare;                    // one reusable decoded buffer
  Map::node_type spare_node;            // one reusable map node
  std::list<uint32_t> spare_position;  // one reusable list node
};

}  // namespace zj
