// Test hooks of the mounted state: a test sets the fields that an open would have filled and then
// mounts, reads and looks up as usual, and can look into the decoded-block cache.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj::detail {

// Values go in as given, without the checks of open_slot(), so a test can also build states that
// an open would refuse and see how mount() reacts.
struct MountAccess {
  // The zero defaults describe an archive with neither blocks nor Media. A mount that succeeds
  // still needs the archive size, a Manifest range of at least 96 bytes and both digests; the
  // index digest is compared even when the index is empty.
  struct Header {
    uint64_t archive_size = 0;
    uint64_t data_offset = 0, data_size = 0;
    uint64_t manifest_offset = 0, manifest_size = 0;
    uint64_t index_offset = 0, block_count = 0;
    uint64_t integrity_offset = 0, integrity_size = 0;
    uint64_t media_offset = 0, media_size = 0;
    uint32_t media_record_count = 0;
    // Relative to media_offset, not to the start of the archive.
    uint64_t media_payload_offset = 0;
    Digest index_digest{}, manifest_digest{};
  };
  // The two media vectors run in parallel, one element per media record, and must have equal
  // lengths.
  struct Catalog {
    std::vector<Application> applications;
    std::vector<Program> programs;
    std::vector<Snapshot> snapshots;
    std::vector<uint32_t> snapshot_owner;
    std::vector<SourceResource> source_resources;
    std::vector<uint8_t> media_expected_mask;
    std::vector<uint32_t> media_use_count;
  };

  // An unmounted reader as a successful open would leave it.
  static Archive make(RandomAccessSource *source, const OpenOptions &options, const Header &h,
                      Catalog catalog) {
    Archive a;
    // Only the pointer is kept, so the source must outlive the archive.
    a.source_ = source;
    a.options_ = options;
    a.archive_size_ = h.archive_size;
    a.data_offset_ = h.data_offset;
    a.data_size_ = h.data_size;
    a.manifest_offset_ = h.manifest_offset;
    a.manifest_size_ = h.manifest_size;
    a.index_offset_ = h.index_offset;
    a.block_count_ = h.block_count;
    a.integrity_offset_ = h.integrity_offset;
    a.integrity_size_ = h.integrity_size;
    a.media_offset_ = h.media_offset;
    a.media_size_ = h.media_size;
    a.media_record_count_ = h.media_record_count;
    a.media_payload_offset_ = h.media_payload_offset;
    a.index_digest_ = h.index_digest;
    a.manifest_digest_ = h.manifest_digest;
    a.applications_ = std::move(catalog.applications);
    a.programs_ = std::move(catalog.programs);
    a.snapshots_ = std::move(catalog.snapshots);
    a.snapshot_owner_ = std::move(catalog.snapshot_owner);
    a.source_resources_ = std::move(catalog.source_resources);
    a.media_expected_mask_ = std::move(catalog.media_expected_mask);
    a.media_use_count_ = std::move(catalog.media_use_count);
    // mounted_ was not touched, so the next mount() does the full work.
    return a;
  }

  // The file table is filled by the mount; before it this gives 0 and file_size() has nothing to
  // index.
  static uint32_t file_count(const Archive &a) { return uint32_t(a.files_.size()); }
  static uint64_t file_size(const Archive &a, uint32_t file) { return a.files_[file].size; }
  // Ask this first: the three functions below dereference cache_ without a test.
  static bool has_cache(const Archive &a) { return a.cache_ != nullptr; }
  // Whether the decoded-block cache holds block `id`.
  static bool cached(const Archive &a, uint32_t id) {
    // A shared lock is enough for looking and keeps the map from changing under the lookup.
    std::shared_lock lock(a.cache_->lock);
    return a.cache_->entries.count(id) != 0;
  }
  static size_t cached_count(const Archive &a) {
    std::shared_lock lock(a.cache_->lock);
    return a.cache_->entries.size();
  }
  static uint64_t cached_bytes(const Archive &a) {
    std::shared_lock lock(a.cache_->lock);
    return a.cache_->bytes;
  }
};

}  // namespace zj::detail
