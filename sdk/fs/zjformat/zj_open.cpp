// Opening an archive: the choice between the two header slots, the checks of one slot's region
// layout and Media header, the Catalog's authentication, and the digests of the tail sections
// that decide a fallback to the older slot.
#include <climits>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

namespace {
constexpr uint64_t kSlotSize = 4096;
// Also the fixed start of the Data region when there are blocks.
constexpr uint64_t kHeaderArea = 2 * kSlotSize;
constexpr uint64_t kHeaderSize = 256;
constexpr uint64_t kMiB = 1u << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr size_t kDigestPiece = 65536;
constexpr size_t kPaddingPiece = 4096;

Error alloc_failed() {
  return fail(ErrorCode::resource_limit, "allocation failed within configured reader limits");
}

// Magic, CRC-32C over bytes 0..251 and zero padding after the header.
bool slot_valid(const uint8_t *slot) {
  if (std::memcmp(slot, "ZJAR", 4) != 0) return false;
  // The usual final inversion of CRC-32C is folded into the comparison: the raw register XOR the
  // stored value is all ones exactly when the stored value is the inverted register.
  if ((detail::crc32c_update(0xFFFFFFFFu, slot, 252) ^ detail::le32(slot + 252)) != 0xFFFFFFFFu)
    return false;
  return detail::all_zero(slot + kHeaderSize, kSlotSize - kHeaderSize);
}
}  // namespace

// Reads the headers and the Catalog but does not build the directory tables; that is left to
// mount(). The archive keeps a pointer to source, which must therefore outlive it.
Result<Archive> Archive::open(RandomAccessSource &source, const OpenOptions &options) {
  Archive archive;
  archive.source_ = &source;
  archive.options_ = options;
  Status status = archive.open_impl();
  if (!status.ok()) return status.error();
  return std::move(archive);
}

// Without a callback an operation is never cancelled. Long loops call this once per piece or
// batch.
Status Archive::check_cancelled() const {
  if (options_.is_cancelled && options_.is_cancelled(options_.cancellation_context))
    return fail(ErrorCode::cancelled, "archive operation cancelled");
  return success();
}

Status Archive::open_impl() {
  const uint64_t physical = source_->size();
  if (physical < kHeaderArea)
    return fail(ErrorCode::bounds, "archive is shorter than its header area");
  // With sizes limited to INT64_MAX, the sum of two in-range offsets cannot wrap a uint64_t.
  if (physical > uint64_t(INT64_MAX))
    return fail(ErrorCode::resource_limit, "archive exceeds INT64_MAX");

  uint8_t pages[kHeaderArea];
  bool read[2] = {true, true};
  if (!source_->read_at(0, pages, kHeaderArea)) {
    // Two separate reads, so that one unreadable page still leaves the other slot.
    read[0] = source_->read_at(0, pages, kSlotSize);
    read[1] = source_->read_at(kSlotSize, pages + kSlotSize, kSlotSize);
    if (!read[0] && !read[1]) return fail(ErrorCode::io, "failed to read either header page");
  }
  const uint8_t *slot[2] = {pages, pages + kSlotSize};
  bool valid[2];
  bool magic = false;
  for (int i = 0; i < 2; i++) {
    // read[i] is tested first because the page's bytes are not usable after a failed read.
    valid[i] = read[i] && slot_valid(slot[i]);
    magic = magic || (read[i] && std::memcmp(slot[i], "ZJAR", 4) == 0);
  }
  if (!valid[0] && !valid[1]) {
    // The magic alone separates a damaged archive from something that is not one, so the two get
    // different error codes.
    if (magic)
      return fail(ErrorCode::integrity, "no header page has a valid CRC-32C and padding");
    return fail(ErrorCode::unsupported, "unsupported ZJ identity or version");
  }
  // With a single valid slot there is nothing to fall back to, so the tail digests are not checked
  // here; mount() compares them anyway.
  if (valid[0] != valid[1]) return open_slot(valid[0] ? slot[0] : slot[1], physical);

  const uint64_t gen0 = detail::le64(slot[0] + 216), gen1 = detail::le64(slot[1] + 216);
  // Equal generations leave no way to choose, so the two headers must be identical, and then
  // either will do.
  if (gen0 == gen1) {
    if (std::memcmp(slot[0], slot[1], kHeaderSize) != 0)
      return fail(ErrorCode::format,
                  "both header slots are valid with the same generation but differ");
    return open_slot(slot[0], physical);
  }

  const uint8_t *newer = gen0 > gen1 ? slot[0] : slot[1];
  const uint8_t *older = gen0 > gen1 ? slot[1] : slot[0];
  // The newer slot must also pass the digests of its tail. If generation 7 has a good header but
  // an incomplete Manifest, generation 6 can still be opened.
  Status status = open_slot(newer, physical);
  if (status.ok()) status = check_tail_digests();
  if (status.ok()) return status;
  switch (status.code()) {
    case ErrorCode::io:
    case ErrorCode::unsupported:
    case ErrorCode::resource_limit:
    case ErrorCode::cancelled:
      // The older slot cannot mend a failing source, an unknown format or a budget.
      return status;
    default:
      break;
  }
  // Everything the newer slot set is discarded with this reader: the fallback starts afresh.
  Archive fallback;
  fallback.source_ = source_;
  fallback.options_ = options_;
  Status old_status = fallback.open_slot(older, physical);
  if (old_status.ok()) old_status = fallback.check_tail_digests();
  // When both slots fail, the newer slot's error is reported, as that is the state the archive was
  // meant to be in.
  if (!old_status.ok()) return status;
  *this = std::move(fallback);
  return success();
}

// Members are filled while the checks run, so a failure leaves the object partly set and it must
// be discarded. The layout is proved before the Media header and the Catalog are read.
Status Archive::open_slot(const uint8_t *h, uint64_t physical_size) {
  using detail::fits;
  using detail::le16;
  using detail::le32;
  using detail::le64;

  // The version is checked before any other field is interpreted. In open_impl() the unsupported
  // code also stops the fallback, so an older slot does not hide a newer format.
  const uint16_t major = le16(h + 4), minor = le16(h + 6);
  if (major != 0 || (minor != 2 && minor != 3) || le32(h + 8) != kHeaderSize)
    return fail(ErrorCode::unsupported, "unsupported ZJ identity or version");
  if (le16(h + 12) != 1 || le16(h + 14) != 0)
    return fail(ErrorCode::unsupported, "unsupported ZJ header layout or feature bits");
  if (le32(h + 224) != check_size || !detail::all_zero(h + 228, 24))
    return fail(ErrorCode::format, "invalid check size or nonzero reserved header bytes");

  format_minor_ = minor;
  generation_ = le64(h + 216);
  const uint64_t declared_size = le64(h + 16);
  catalog_offset_ = le64(h + 24);
  catalog_size_ = le64(h + 32);
  media_offset_ = le64(h + 40);
  media_size_ = le64(h + 48);
  data_offset_ = le64(h + 56);
  data_size_ = le64(h + 64);
  manifest_offset_ = le64(h + 72);
  manifest_size_ = le64(h + 80);
  index_offset_ = le64(h + 88);
  block_count_ = le64(h + 96);
  integrity_offset_ = le64(h + 104);
  integrity_size_ = le64(h + 112);
  std::memcpy(manifest_digest_.data(), h + 152, 32);
  std::memcpy(index_digest_.data(), h + 184, 32);

  // The file may be longer than declared. From here on ranges are checked against the declared
  // size, not the physical one.
  if (declared_size > physical_size)
    return fail(ErrorCode::bounds, "declared archive size exceeds the physical file");
  archive_size_ = declared_size;

  if (catalog_size_ < 128 || catalog_size_ > 16 * kMiB ||
      !fits(catalog_offset_, catalog_size_, archive_size_))
    return fail(ErrorCode::bounds, "Catalog range or size is invalid");
  if (manifest_size_ < 96 || manifest_size_ > 4 * kGiB ||
      !fits(manifest_offset_, manifest_size_, archive_size_))
    return fail(ErrorCode::bounds, "Manifest range or size is invalid");
  // The limit of 2^32 blocks keeps block_count_ * 24 far from overflowing here and in the mount.
  if (block_count_ > (uint64_t(1) << 32) || integrity_size_ % 4 != 0)
    return fail(ErrorCode::format, "block count and integrity size disagree");

  const bool blocks = block_count_ != 0;
  if (blocks) {
    // Blocks, Data, index and integrity table exist together or not at all. Bounding data_size_ by
    // the rest of the archive also keeps data_offset_ + data_size_ from wrapping.
    if (data_offset_ != kHeaderArea || index_offset_ == 0 || integrity_offset_ == 0 ||
        data_size_ == 0 || integrity_size_ == 0 || archive_size_ < kHeaderArea ||
        data_size_ > archive_size_ - kHeaderArea)
      return fail(ErrorCode::format, "nonempty block table is missing a region");
  } else if (index_offset_ != 0 || integrity_offset_ != 0 || integrity_size_ != 0 ||
             data_offset_ != 0 || data_size_ != 0) {
    return fail(ErrorCode::format, "empty block tables disagree with Data fields");
  }

  const bool media = media_size_ != 0;
  if (media) {
    if (media_offset_ == 0 || media_size_ < 32 || media_size_ > 4 * kGiB)
      return fail(ErrorCode::format, "Media region offset or size is invalid");
  } else if (media_offset_ != 0) {
    return fail(ErrorCode::format, "absent Media region has nonzero offset");
  }

  // The tail: each region at the previous one's end rounded up to 16, zero gaps, nothing after.
  struct Region {
    const char *name;
    uint64_t offset, size;
  };
  Region regions[5];
  int count = 0;
  // The order of insertion is the required order on disk. Absent regions are left out, so each
  // check compares with the region that really comes before.
  if (media) regions[count++] = {"Media region", media_offset_, media_size_};
  regions[count++] = {"Catalog", catalog_offset_, catalog_size_};
  regions[count++] = {"Manifest", manifest_offset_, manifest_size_};
  if (blocks) {
    regions[count++] = {"hot block index", index_offset_, block_count_ * 24};
    regions[count++] = {"integrity table", integrity_offset_, integrity_size_};
  }
  uint64_t data_end = kHeaderArea;
  if (blocks && !detail::round_up(data_offset_ + data_size_, 16, &data_end))
    return fail(ErrorCode::format, "archive tail does not start after the Data region");
  uint64_t end = 0;
  for (int i = 0; i < count; i++) {
    const Region &r = regions[i];
    // The first region has no predecessor in the list: it only has to be aligned and to start no
    // earlier than data_end.
    if (i == 0) {
      if (r.offset % 16 != 0 || r.offset < data_end)
        return fail(ErrorCode::format, "archive tail does not start after the Data region");
    } else {
      uint64_t expected;
      // A Catalog of 200 bytes at 8192 ends at 8392, so the Manifest must sit at exactly 8400 and
      // the 8 bytes between must be zero.
      if (!detail::round_up(end, 16, &expected) || r.offset != expected)
        return fail(ErrorCode::format, std::string(r.name) + " is not at its packed tail offset");
    }
    if (!fits(r.offset, r.size, archive_size_))
      return fail(ErrorCode::bounds, std::string(r.name) + " range is invalid");
    if (i > 0) {
      Status gap = zero_range(end, r.offset - end);
      if (!gap.ok()) return gap;
    }
    end = r.offset + r.size;
  }
  // Together with the packing rule this accounts for every byte from the first tail region to the
  // declared end.
  if (end != archive_size_)
    return fail(ErrorCode::bounds, "archive has trailing or unaccounted bytes");

  if (media) {
    uint8_t m[32];
    if (!fits(media_offset_, 32, archive_size_) || !source_->read_at(media_offset_, m, 32))
      return fail(ErrorCode::io, "failed to read Media header");
    media_record_count_ = le32(m + 16);
    media_payload_offset_ = le32(m + 28);
    // Payloads start right after the 32-byte header and the 64-byte descriptors, for example at
    // 160 for two records. validate_media() relies on this start and on the record count.
    if (std::memcmp(m, "ZJMD", 4) != 0 || le16(m + 4) != 1 || le16(m + 6) != 32 ||
        le64(m + 8) != media_size_ || media_record_count_ < 1 || media_record_count_ > 65535 ||
        le16(m + 20) != 64 || le16(m + 22) != 0 || le32(m + 24) != 32 ||
        media_payload_offset_ != 32 + uint64_t(64) * media_record_count_ ||
        media_payload_offset_ > media_size_)
      return fail(ErrorCode::format, "invalid Media region header");
  }

  // The size was limited to 16 MiB above, which bounds this allocation.
  if (!catalog_bytes_.resize(catalog_size_)) return alloc_failed();
  if (!source_->read_at(catalog_offset_, catalog_bytes_.data(), catalog_size_))
    return fail(ErrorCode::io, "failed to read Catalog");
  Digest catalog_digest = Sha256::digest(catalog_bytes_.data(), catalog_bytes_.size());
  // The expected digest sits in the header, under its CRC. parse_catalog() runs only on bytes that
  // match it.
  if (std::memcmp(catalog_digest.data(), h + 120, 32) != 0)
    return fail(ErrorCode::integrity, "Catalog SHA-256 mismatch");
  return parse_catalog();
}

// Lets open_impl() judge a generation before choosing it. It applies the same budgets and digests
// as mount_impl() but keeps nothing, so a later mount reads the sections again. An exceeded budget
// is reported as resource_limit, which does not lead to the older slot.
Status Archive::check_tail_digests() {
  if (block_count_ > options_.max_blocks)
    return fail(ErrorCode::resource_limit, "block count exceeds configured mount budget");
  if (manifest_size_ > options_.max_manifest_bytes)
    return fail(ErrorCode::resource_limit, "Manifest exceeds configured memory budget");
  if (block_count_ * 24 + integrity_size_ > options_.max_index_bytes)
    return fail(ErrorCode::resource_limit, "authenticated index exceeds configured memory budget");

  detail::Bytes buffer;
  if (!buffer.resize(kDigestPiece)) return alloc_failed();
  // Hashes the ranges as one stream, in pieces, polling cancellation before each.
  auto hash = [&](std::initializer_list<std::pair<uint64_t, uint64_t>> ranges,
                  Digest *out) -> Status {
    Sha256 sha;
    for (auto [offset, size] : ranges) {
      for (uint64_t done = 0; done < size;) {
        Status cancelled = check_cancelled();
        if (!cancelled.ok()) return cancelled;
        // One buffer of 64 KiB serves all ranges, so memory use does not grow with the Manifest.
        size_t piece = size_t(std::min<uint64_t>(kDigestPiece, size - done));
        if (offset + done < offset || !detail::fits(offset + done, piece, archive_size_) ||
            !source_->read_at(offset + done, buffer.data(), piece))
          return fail(ErrorCode::io, "failed to read generation metadata");
        sha.update(buffer.data(), piece);
        done += piece;
      }
    }
    *out = sha.finish();
    return success();
  };
  Digest digest;
  Status status = hash({{manifest_offset_, manifest_size_}}, &digest);
  if (!status.ok()) return status;
  if (digest != manifest_digest_) return fail(ErrorCode::integrity, "Manifest SHA-256 mismatch");
  // The order must match mount_impl(): block table first, then integrity table, as a single
  // stream. An empty index hashes as an empty stream.
  status = hash({{index_offset_, block_count_ * 24}, {integrity_offset_, integrity_size_}},
                &digest);
  if (!status.ok()) return status;
  if (digest != index_digest_) return fail(ErrorCode::integrity, "index_sha256 mismatch");
  return success();
}

// Used for gaps between tail regions and between media payloads. A length of 0 succeeds without a
// read. A range outside the archive counts as a read failure, while a nonzero byte is a format
// error.
Status Archive::zero_range(uint64_t offset, uint64_t length) {
  uint8_t buffer[kPaddingPiece];
  for (uint64_t done = 0; done < length;) {
    size_t piece = size_t(std::min<uint64_t>(kPaddingPiece, length - done));
    if (offset + done < offset || !detail::fits(offset + done, piece, archive_size_) ||
        !source_->read_at(offset + done, buffer, piece))
      return fail(ErrorCode::io, "source read failed while validating padding");
    if (!detail::all_zero(buffer, piece)) return fail(ErrorCode::format, "nonzero alignment padding");
    done += piece;
  }
  return success();
}

}  // namespace zj
