// A small test-only builder of the mounted part of a ZJ package: blocks in the Data region, the
// Manifest, the block table and the integrity table, with the digests and snapshot identities
// the reader checks. It computes everything its own way (full paths sorted as strings, the
// runtime's SHA-256, libzstd), so that a misreading shared with the reader is unlikely.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/fs/zjformat/zj_mount_int.h"

namespace zjt {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 32>;

struct Blk {
  uint8_t codec = 0;  // 0 raw, 1 zstd
  Bytes logical;
  Bytes stored;
};

struct Ent {
  std::string name;
  uint8_t kind = 2;  // 1 directory, 2 file
  uint32_t target = 0;
};

struct Fil {
  uint64_t size = 0;
  uint8_t chunk_log2 = 16;
  Digest digest{};
  std::vector<uint32_t> refs;
};

struct Snap {
  uint32_t root = 0;
  uint8_t platform = 1;
  uint64_t app_id = 0x0100000000001000ull;
  uint64_t program_id = 0x0100000000001000ull;  // all ones: no program
  uint8_t type = 0;
  uint32_t numeric_version = 0;
  std::array<uint8_t, 16> content_id{};
  // Filled by finish() unless the test sets them afterwards on purpose.
  uint64_t logical_size = 0;
  Digest identity{};
};

struct SourceRes {
  uint32_t kind = 0;
  uint32_t root = 0;
};

// Where finish() placed everything; all offsets are absolute in `bytes`.
struct Layout {
  uint64_t data_offset = 0, data_size = 0;
  uint64_t manifest_offset = 0, manifest_size = 0;
  uint64_t index_offset = 0, block_count = 0;
  uint64_t integrity_offset = 0, integrity_size = 0;
  uint64_t archive_size = 0;
  Digest manifest_digest{}, index_digest{};
  // Offsets of the Manifest tables, from the start of the Manifest.
  uint64_t dir_table = 0, file_table = 0, entry_table = 0, ref_table = 0, pool = 0, pool_size = 0;
};

class Image {
 public:
  std::vector<Blk> blocks;
  std::vector<std::vector<Ent>> dirs;
  std::vector<Fil> files;
  std::vector<Snap> snaps;
  std::vector<SourceRes> resources;
  Bytes bytes;
  Layout at;

  uint32_t add_dir();
  // Splits the content into chunks of 2^chunk_log2 bytes, one new block each.
  uint32_t add_file(const Bytes &content, uint8_t chunk_log2 = 16, uint8_t codec = 0);
  uint32_t add_block(const Bytes &logical, uint8_t codec);
  // Appends an entry; sort() puts every directory's entries in the reader's order.
  void link(uint32_t dir, const std::string &name, uint8_t kind, uint32_t target);
  void sort();

  // Lays out Data, Manifest and tables into `bytes`, computes digests, logical sizes and
  // identities (for snapshots whose identity is still zero).
  void finish();
  // After a test changed Manifest or index bytes: recompute the two digests only.
  void rehash();

  // Little-endian patching helpers for damage tables.
  void put(uint64_t at, uint64_t v, int n);
  uint64_t get(uint64_t at, int n) const;

  // The identity a snapshot must carry, computed from the tree.
  Digest identity_of(const Snap &s) const;
  uint64_t logical_size_of(const Snap &s) const;
};

Bytes pattern(size_t n, uint32_t seed);
Bytes zstd_compress(const Bytes &b);

// What an open of the image would have read from its header.
zj::detail::MountAccess::Header mount_header(const Image &im);

}  // namespace zjt
