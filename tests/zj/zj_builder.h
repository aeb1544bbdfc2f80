// A small writer of valid ZJ packages for the reader's tests: one root directory of files per
// snapshot, raw blocks, an optional Media region and a Catalog built from plain rows. Tests
// change a row before building, or patch the built bytes and reseal the digests and CRCs, so
// that exactly one rule is broken.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/fs/zjformat/zj.h"

namespace zjtest {

constexpr uint32_t kNone = 0xFFFFFFFF;

struct App {
  uint64_t id = 0x0100000000001000;
  uint8_t platform = 0;
  uint8_t flags = 1;
  uint32_t first_program = 0, program_count = 1;
  uint32_t first_snapshot = 0, snapshot_count = 1;
  uint32_t title_offset = kNone, title_length = 0;
  uint32_t publisher_offset = kNone, publisher_length = 0;
  uint32_t icon_index = kNone;
  uint32_t first_localized = 0, localized_count = 0;
  uint32_t xmet_index = kNone;
  uint32_t first_opaque = kNone, opaque_count = 0;
  uint32_t metadata_snapshot = kNone;
};

struct Prog {
  uint64_t id = 0x0100000000001000;
  uint32_t application_index = 0;
  uint8_t kind = 0, flags = 0;
  std::array<uint8_t, 16> content_id{};
  uint32_t first_snapshot = 0, snapshot_count = 1;
  uint32_t xdsc_index = kNone;
};

struct Snap {
  uint32_t program_index = 0;
  uint8_t type = 0, flags = 0;
  uint32_t numeric_version = 0;
  uint32_t root_directory = 0;
  uint32_t display_version_offset = kNone, display_version_length = 0;
  std::array<uint8_t, 16> content_id{};
  uint32_t first_dependency = 0, dependency_count = 0;
  zj::Digest build_id{};
  // Left all zero, the identity is computed from the tree at build time.
  zj::Digest identity{};
  // Left at ~0, the logical size is the sum of the tree's file sizes.
  uint64_t logical_size = ~uint64_t(0);
};

struct Loc {
  uint32_t language_offset = kNone, language_length = 0;
  uint32_t title_offset = kNone, title_length = 0;
  uint32_t icon_index = kNone;
};

struct Dep {
  uint8_t kind = 1, flags = 0;
  std::array<uint8_t, 16> id{};
  zj::Digest target{};
};

struct Ext {
  uint32_t type = 0, required = 0;
  uint16_t scope = 1;
  uint32_t target = 0;
  std::vector<uint8_t> payload;
};

struct MediaRecord {
  uint16_t type = 1;
  std::vector<uint8_t> payload;
};

struct FileSpec {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The built archive and where its parts lie.
struct Package {
  std::vector<uint8_t> bytes;
  uint64_t catalog_offset = 0, catalog_size = 0;
  uint64_t manifest_offset = 0, manifest_size = 0;
  uint64_t media_offset = 0, media_size = 0;
  uint64_t index_offset = 0, integrity_offset = 0, integrity_size = 0;
  uint64_t data_size = 0;

  uint8_t *slot(int i) { return bytes.data() + 4096 * i; }
  // Recomputes the header CRC of one slot.
  void reseal_slot(int i);
  // Recomputes the Catalog digest in both slots and their CRCs.
  void reseal_catalog();
  // Writes v (little-endian, n bytes) at offset of the Catalog and reseals.
  void patch_catalog(uint64_t offset, uint64_t v, int n);
  // Writes v (little-endian, n bytes) at offset of both slots' headers and reseals them.
  void patch_header(uint64_t offset, uint64_t v, int n);
};

class Builder {
 public:
  // A valid package: one application with one program and one base snapshot of two files.
  Builder();
  // A valid package of every shape the Catalog allows: two applications (one of a DLC without a
  // program), two programs, localized titles, Media records of every type and every known
  // extension (so format minor 3).
  static Builder rich();

  uint16_t minor = 2;
  uint64_t generation = 1;
  std::vector<App> apps;
  std::vector<Prog> progs;
  std::vector<Snap> snaps;
  std::vector<Loc> locs;
  std::vector<Dep> deps;
  std::vector<Ext> exts;
  std::vector<MediaRecord> media;
  std::string pool;  // the Catalog string pool
  size_t catalog_trailing = 0;  // zero bytes after the last Catalog structure
  // One root directory per entry; snapshots name them by root_directory.
  std::vector<std::vector<FileSpec>> roots;

  // Adds text to the string pool; returns its offset.
  uint32_t text(const std::string &s);
  Package build() const;
};

// An archive in memory; reads can be made to fail from a given offset on.
class MemorySource : public zj::RandomAccessSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size() + extra_size; }
  bool read_at(uint64_t offset, void *destination, size_t length) override;
  std::vector<uint8_t> &bytes() { return bytes_; }

  uint64_t extra_size = 0;           // size() reports this much more than there is
  uint64_t fail_from = UINT64_MAX;   // reads touching this offset or later fail
  uint64_t fail_at = UINT64_MAX;     // reads starting exactly at this offset fail
  uint64_t fail_length_over = SIZE_MAX;  // reads longer than this fail
  int reads = 0;

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian payload writer for extension payloads.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes &u8(uint8_t x);
  Bytes &u16(uint16_t x);
  Bytes &u32(uint32_t x);
  Bytes &u64(uint64_t x);
  Bytes &raw(const std::string &s);
};

}  // namespace zjtest
