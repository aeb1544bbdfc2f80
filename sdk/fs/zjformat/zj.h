// The ZJ package reader: a strict, authenticated snapshot archive of a title. zj::Archive::open
// checks the header slots, the region layout and the Catalog; mount() adds the Manifest, the
// block index and the snapshot trees; afterwards paths resolve and files read, from several
// threads at once. Every failure is a zj::Error with a fixed English message; nothing here logs.
// Only the C++ standard library is used: zstd comes in through OpenOptions::zstd.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/sha256.h"

namespace zj {

enum class ErrorCode : uint32_t {
  io = 0,                // a source read failed
  bounds = 1,            // an offset, size or index lies outside what contains it
  unsupported = 2,       // identity, version, layout or a required extension not known here
  integrity = 3,         // a CRC-32C or SHA-256 mismatch
  format = 4,            // any other violated structural rule
  resource_limit = 5,    // a format limit or configured budget is exceeded, or memory ran out
  decompression = 6,     // a compressed block cannot be decoded
  not_found = 7,         // a path or name does not exist
  invalid_argument = 8,  // the caller's request is malformed or made in the wrong state
  cancelled = 9,         // the cancellation callback asked to stop
};

struct Error {
  ErrorCode code;
  std::string message;
};

inline Error fail(ErrorCode code, std::string_view message) {
  return Error{code, std::string(message)};
}

// Either a value or an Error. The value constructor takes exactly T, so that a message string
// can never turn into a successful Result<bool> by conversion.
template <class T>
class [[nodiscard]] Result {
 public:
  template <class U>
    requires std::is_same_v<std::remove_cvref_t<U>, T>
  Result(U &&value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T &value() & { return std::get<0>(v_); }
  const T &value() const & { return std::get<0>(v_); }
  T &&value() && { return std::get<0>(std::move(v_)); }
  const Error &error() const { return std::get<1>(v_); }
  ErrorCode code() const { return error().code; }
  const std::string &message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

// A successful Status holds true.
using Status = Result<bool>;
inline Status success() { return Status(true); }

// A read that may deliver a verified prefix even when it fails.
struct PartialRead {
  Status status = success();
  uint64_t bytes = 0;
};

// The bytes of an archive. The reader never writes to it and does not own it; read_at is called
// from several threads at once once an archive is mounted.
class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;
  virtual uint64_t size() const = 0;
  // True only when all length bytes at offset were read into destination.
  virtual bool read_at(uint64_t offset, void *destination, size_t length) = 0;
};

// Decodes one zstd frame of source_size bytes into at most capacity bytes; true on success with
// *written decoded and *consumed source bytes.
using ZstdDecoder = bool (*)(void *context, const uint8_t *source, size_t source_size,
                             uint8_t *destination, size_t capacity, size_t *written,
                             size_t *consumed);
using CancelCallback = bool (*)(void *context);

struct OpenOptions {
  uint64_t max_manifest_bytes = 0x8000000;
  uint64_t max_directories = 250000;
  uint64_t max_files = 500000;
  uint64_t max_entries = 1000000;
  uint64_t max_block_references = 4000000;
  uint64_t max_blocks = 4000000;
  uint64_t max_snapshot_nodes = 1000000;
  uint64_t max_snapshot_path_bytes = 0x4000000;
  uint64_t max_index_bytes = 0x10000000;
  uint64_t max_total_snapshot_nodes = 16000000;
  uint64_t max_total_snapshot_path_bytes = 0x20000000;
  uint64_t max_cached_block_bytes = 0;  // 0: no decoded-block cache
  size_t max_cached_blocks = 128;
  CancelCallback is_cancelled = nullptr;  // null: never cancelled
  void *cancellation_context = nullptr;
  uint64_t max_read_bytes = 0x1000000;
  bool atomic_reads = false;        // read_file delivers all requested bytes or none
  bool verify_read_blocks = true;   // reads check the CRC-32C of every slice they deliver
  ZstdDecoder zstd = nullptr;
  void *zstd_context = nullptr;
  bool collect_read_stats = false;   // mount creates the block cache even without a byte budget
  bool collect_read_timing = false;  // the same
};

// Bytes per integrity slice: one CRC-32C covers this many logical bytes of a block.
inline constexpr uint32_t check_size = 16384;

namespace detail {
// A byte buffer that neither zeroes new storage nor aborts when memory runs out: resize reports
// the failure instead, so that the reader can answer it with an error. Movable, not copyable.
class Bytes {
 public:
  Bytes() = default;
  Bytes(Bytes &&other) noexcept { swap(other); }
  Bytes &operator=(Bytes &&other) noexcept {
    Bytes(std::move(other)).swap(*this);
    return *this;
  }
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;

  // Keeps the first min(old size, n) bytes; the rest is unspecified. False when memory ran out
  // (the buffer is then unchanged).
  [[nodiscard]] bool resize(size_t n);
  void clear() {
    data_.reset();
    size_ = capacity_ = 0;
  }
  uint8_t *data() { return data_.get(); }
  const uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint8_t &operator[](size_t i) { return data_[i]; }
  const uint8_t &operator[](size_t i) const { return data_[i]; }
  void swap(Bytes &other) noexcept {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
using LogicalBytes = Bytes;
}  // namespace detail

// SHA-256 (FIPS 180-4): the runtime's own, with its faster path where the processor has one.
class Sha256 {
 public:
  Sha256();
  void update(const void *bytes, size_t length);
  std::array<uint8_t, 32> finish();
  static std::array<uint8_t, 32> digest(const void *bytes, size_t length);

 private:
  ::Sha256 s_;  // chaining value, partial block, its fill and the total length
};

using Digest = std::array<uint8_t, 32>;

struct FileId {
  uint32_t value = 0;
};

enum class EntryType : uint8_t { directory = 1, file = 2 };

struct DirectoryHandle {
  uint32_t snapshot_index = 0;
  uint32_t directory_index = 0;
};

struct FileInfo {
  FileId id;
  EntryType type = EntryType::file;
  uint64_t size = 0;
  uint8_t chunk_log2 = 0;
};

struct DirectoryEntryView {
  std::string_view name;  // views the Manifest bytes while the reader is mounted
  EntryType type = EntryType::file;
  FileId file{0xFFFFFFFF};  // 0xFFFFFFFF for a directory
  DirectoryHandle directory{0xFFFFFFFF, 0xFFFFFFFF};  // both 0xFFFFFFFF for a file
  uint64_t size = 0;                                  // 0 for a directory
};

// Catalog rows.
struct Application {
  uint64_t id = 0;
  uint8_t platform = 0;
  uint8_t flags = 0;  // bit 0 has a base snapshot, bit 1 has a DLC snapshot
  uint32_t first_program = 0;
  uint32_t program_count = 0;
  uint32_t first_snapshot = 0;
  uint32_t snapshot_count = 0;
  uint32_t title_offset = 0;
  uint32_t title_length = 0;
  uint32_t publisher_offset = 0;
  uint32_t publisher_length = 0;
  uint32_t icon_index = 0;
  uint32_t first_localized = 0;
  uint32_t localized_count = 0;
  uint32_t xmet_index = 0;
  uint32_t first_opaque = 0;
  uint32_t opaque_count = 0;
  uint32_t metadata_snapshot = 0;
};

struct Program {
  uint64_t id = 0;
  uint32_t application_index = 0;
  uint8_t kind = 0;
  uint8_t flags = 0;  // bit 0 the content ID is present
  std::array<uint8_t, 16> content_id{};
  uint32_t first_snapshot = 0;
  uint32_t snapshot_count = 0;
  uint32_t xdsc_index = 0;
};

struct Snapshot {
  uint32_t program_index = 0;  // 0xFFFFFFFF: none
  uint8_t type = 0;            // 0 base, 2 DLC
  uint8_t flags = 0;           // bit 0 Build ID present, bit 1 add-on title ID present
  uint32_t numeric_version = 0;
  uint32_t root_directory = 0;
  uint64_t logical_size = 0;
  uint32_t display_version_offset = 0;
  uint32_t display_version_length = 0;
  std::array<uint8_t, 16> content_id{};
  uint32_t first_dependency = 0;
  uint32_t dependency_count = 0;
  Digest identity{};
  Digest build_id{};
  uint32_t xdsc_index = 0xFFFFFFFF;
  uint32_t xmet_index = 0xFFFFFFFF;
  std::optional<uint32_t> required_firmware;
};

struct LocalizedEntry {
  uint32_t language_offset = 0;
  uint32_t language_length = 0;
  uint32_t title_offset = 0;
  uint32_t title_length = 0;
  uint32_t icon_index = 0;
};

// A flat file set of an application outside its snapshots; kind 1 is a system update.
struct SourceResource {
  uint32_t application_index = 0;
  uint32_t kind = 0;
  uint32_t root_directory = 0;
};

// The sort key of snapshot rows: owner application, program index (a missing program counts as
// the program count), type, numeric version, content ID, Build ID.
struct SnapshotKey {
  uint32_t owner = 0;
  uint32_t program = 0;
  uint8_t type = 0;
  uint32_t numeric_version = 0;
  std::array<uint8_t, 16> content_id{};
  Digest build_id{};
  auto operator<=>(const SnapshotKey &) const = default;
};

namespace detail {
struct ArchiveAccess;  // test and fuzz hooks (zj_int.h)
struct MountAccess;    // test hooks of the mounted state (zj_mount_int.h)
}

class Archive {
 public:
  static constexpr uint32_t no_index = 0xFFFFFFFF;
  static constexpr uint32_t max_directory_depth = 256;
  static constexpr uint32_t max_raw_run = 64;
  static constexpr uint64_t raw_run_bytes = 1u << 20;

  // Default options, not mounted, no source, format minor 2, everything else zero or empty.
  Archive();
  ~Archive();
  Archive(Archive &&other) noexcept;
  Archive &operator=(Archive &&other) noexcept;
  Archive(const Archive &) = delete;
  Archive &operator=(const Archive &) = delete;

  // Validates the header slots, the regions and the Catalog; the result is not yet mounted.
  static Result<Archive> open(RandomAccessSource &source, const OpenOptions &options);

  Status mount();
  PartialRead read_file(FileId file, uint64_t offset, size_t length, uint8_t *output,
                        size_t output_capacity);
  Result<DirectoryEntryView> lookup(DirectoryHandle directory, std::string_view name) const;
  // The entries of a mounted directory in Manifest order: their number (0 for a handle out of
  // range or a reader that is not mounted) and entry i (i below that number).
  uint32_t entry_count(DirectoryHandle directory) const;
  DirectoryEntryView entry_at(DirectoryHandle directory, uint32_t i) const;
  Status find_file(uint32_t snapshot_index, std::string_view path, FileId *out) const;
  Result<FileInfo> resolve_file(uint32_t snapshot_index, std::string_view path) const;

  // Strict UTF-8 without a zero byte: no overlong forms, no surrogates, nothing above U+10FFFF.
  static bool utf8_valid(const uint8_t *bytes, size_t n);

  // What the open and the mount found.
  bool mounted() const { return mounted_; }
  const OpenOptions &options() const { return options_; }
  uint16_t format_minor() const { return format_minor_; }
  uint64_t generation() const { return generation_; }
  uint64_t archive_size() const { return archive_size_; }
  uint64_t block_count() const { return block_count_; }
  const std::vector<Application> &applications() const { return applications_; }
  const std::vector<Program> &programs() const { return programs_; }
  const std::vector<Snapshot> &snapshots() const { return snapshots_; }
  const std::vector<SourceResource> &source_resources() const { return source_resources_; }
  const std::vector<LocalizedEntry> &localized() const { return localized_; }
  // A text of the Catalog string pool (offset relative to the pool); empty when absent.
  std::string_view catalog_text(uint32_t offset, uint32_t length) const;

 private:
  friend struct detail::ArchiveAccess;
  friend struct detail::MountAccess;

  // Where read_range delivers.
  enum class Sink : uint32_t {
    caller = 0,   // the caller's buffer: unchanged unless the whole read succeeds
    staging = 1,  // a private staging buffer
    partial = 2,  // the caller's buffer: verified prefixes may be delivered
  };
  // Scratch bytes of one read call; replaced by a larger one when needed, never shrunk.
  struct ReadBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
  };
  // One decoded 24-byte block record.
  struct Block {
    uint64_t offset = 0;
    uint32_t stored = 0;
    uint32_t logical = 0;
    uint32_t first_check = 0;
    uint8_t codec = 0;  // 0 raw, 1 zstd
  };
  // One piece of a merged raw read.
  struct RawPiece {
    Block block;
    uint32_t in_chunk = 0;  // offset of the requested bytes in the block
    uint32_t amount = 0;    // requested bytes
    uint32_t begin = 0;     // offset of the first covered slice in the block
    uint32_t span = 0;      // bytes covered by whole slices
  };
  struct BlockData;   // zj_int.h
  struct BlockCache;  // zj_int.h
  using CachedBlock = std::shared_ptr<BlockData>;

  // Manifest rows.
  struct Directory {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  struct Entry {
    uint64_t name_offset = 0;  // into manifest_bytes_
    uint32_t name_length = 0;
    uint32_t target = 0;
    uint8_t kind = 0;  // 1 directory, 2 file
  };
  struct File {
    uint64_t size = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    uint8_t chunk_log2 = 0;
    Digest digest{};
  };

  // Snapshot tree walk and identity hashing.
  struct CheckFrame {
    uint32_t next = 0;
    uint32_t end = 0;
    uint64_t prefix = 0;  // byte length of the directory's path
  };
  struct Item {
    std::string_view name;
    uint32_t entry = 0;
    uint8_t subtree = 0;  // 0 the entry's own node, 1 a directory's contents
  };
  struct HashFrame {
    uint32_t depth = 0;
    size_t next = 0;
    size_t mark = 0;  // path length to return to
  };

  // Open.
  Status open_impl();
  Status open_slot(const uint8_t *header, uint64_t physical_size);
  Status check_tail_digests();
  Status zero_range(uint64_t offset, uint64_t length);
  Status check_cancelled() const;
  Status parse_catalog();
  // The extension descriptors and payloads after the string pool; *cursor runs from the pool's
  // end to the last payload's end.
  Status parse_extensions(uint64_t *cursor);
  Status parse_native_metadata(uint32_t target, uint32_t required, uint32_t scope,
                               const uint8_t *payload, uint64_t size);
  Status parse_metadata_history(uint32_t target, uint32_t required, uint32_t scope,
                                const uint8_t *payload, uint64_t size);
  // A text of the string pool: absent (offset no_index, length 0) only when not required, else
  // 1 to maximum bytes of strict UTF-8 inside the pool.
  bool text_valid(uint32_t offset, uint32_t length, uint32_t maximum, bool required) const;
  // A reference to a Media record by a Catalog row (no_index: none), narrowing the record's
  // acceptable types to mask; false when out of range or nothing acceptable remains.
  bool media_reference(uint32_t index, uint8_t mask);

  // Mount.
  Status mount_impl();
  Status parse_manifest();
  Status check_source_resources(uint64_t *nodes_used, uint64_t *path_bytes_used);
  Status validate_media();
  Status decode_block_record(const uint8_t *record, Block *out) const;
  Status validate_snapshot_identities(uint64_t nodes_used, uint64_t path_bytes_used);

  // Reads.
  Status read_file_impl(FileId file, uint64_t offset, size_t length, uint8_t *output);
  Status read_range(FileId file, uint64_t offset, size_t length, uint8_t *destination, Sink sink,
                    size_t *done);
  Status load_block(uint32_t id, bool verify, detail::LogicalBytes *out, const Block *known,
                    ReadBuffer *scratch);
  Status read_cached_slice(uint32_t id, uint64_t offset, size_t maximum, uint8_t *destination,
                           size_t *copied, ReadBuffer *scratch);
  Status verify_slices(const Block &block, const uint8_t *bytes, uint32_t first_slice,
                       size_t size, size_t *verified) const;

  // State, in this order.
  std::unique_ptr<BlockCache> cache_;  // decoded-block cache, shared by all reads
  detail::Bytes index_bytes_;          // block table followed by integrity table, from mount
  RandomAccessSource *source_ = nullptr;
  OpenOptions options_;
  bool mounted_ = false;
  uint64_t archive_size_ = 0;
  uint64_t catalog_offset_ = 0;
  uint64_t catalog_size_ = 0;
  uint64_t media_offset_ = 0;
  uint64_t media_size_ = 0;
  uint64_t data_offset_ = 0;
  uint64_t data_size_ = 0;
  uint64_t manifest_offset_ = 0;
  uint64_t manifest_size_ = 0;
  uint64_t index_offset_ = 0;
  uint64_t block_count_ = 0;
  uint64_t integrity_offset_ = 0;
  uint64_t integrity_size_ = 0;
  uint64_t generation_ = 0;
  uint32_t media_record_count_ = 0;
  uint64_t media_payload_offset_ = 0;
  Digest index_digest_{};
  Digest manifest_digest_{};
  detail::Bytes catalog_bytes_;
  detail::Bytes manifest_bytes_;
  uint64_t string_offset_ = 0;
  uint64_t string_size_ = 0;
  std::vector<Application> applications_;
  std::vector<Program> programs_;
  std::vector<Snapshot> snapshots_;
  std::vector<SourceResource> source_resources_;
  uint16_t format_minor_ = 2;
  std::vector<LocalizedEntry> localized_;
  std::vector<uint32_t> snapshot_owner_;
  std::vector<uint8_t> media_expected_mask_;
  std::vector<uint32_t> media_use_count_;
  std::vector<Directory> directories_;
  std::vector<Entry> entries_;
  std::vector<File> files_;
  std::vector<uint32_t> block_refs_;
  std::vector<uint32_t> block_logical_sizes_;
};

}  // namespace zj
