// Mounting: the authenticated block index, the optional block cache, the Manifest and the checks
// that tie blocks, files, source resources, Media records and snapshot trees together.
#include <algorithm>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

namespace {

constexpr uint64_t kPiece = 65536;  // digest and capture reads go in pieces of at most this

Status no_memory() {
  return fail(ErrorCode::resource_limit, "mount allocation failed within configured reader limits");
}

}  // namespace

// A second call on a mounted archive does nothing and succeeds. A failed call leaves the tables
// empty and mounted_ false, while the fields set by open stay, so the mount can be tried again.
Status Archive::mount() {
  if (!source_) return fail(ErrorCode::invalid_argument, "archive has no source");
  if (mounted_) return success();
  auto clear = [this] {
    manifest_bytes_.clear();
    directories_ = {};
    entries_ = {};
    files_ = {};
    block_refs_ = {};
    block_logical_sizes_ = {};
    index_bytes_.clear();
    cache_.reset();
  };
  // Empties the tables before the attempt too, so that mount_impl() starts from nothing whatever
  // state the object was in.
  clear();
  Status st = mount_impl();
  if (!st) {
    clear();
    return st;
  }
  // Set only after every check has passed: entry_count() relies on this flag to mean that the
  // tables are complete and consistent.
  mounted_ = true;
  return st;
}

// The order matters. Budgets come before allocations, digests before parsing, and the Manifest
// tables before the checks that index into them. Early returns leave partly filled tables, which
// mount() clears.
Status Archive::mount_impl() {
  if (block_count_ > options_.max_blocks)
    return fail(ErrorCode::resource_limit, "block count exceeds configured mount budget");
  if (manifest_size_ > options_.max_manifest_bytes)
    return fail(ErrorCode::resource_limit, "Manifest exceeds configured memory budget");
  // The block count is at most 2^32 (open), so the product cannot overflow.
  uint64_t table_bytes = block_count_ * 24;
  // Testing integrity_size_ first keeps the subtraction from wrapping. With a budget of 1000 and
  // an integrity table of 400 bytes, the block table may take at most 600 bytes, which is 25
  // records.
  if (integrity_size_ > options_.max_index_bytes ||
      table_bytes > options_.max_index_bytes - integrity_size_)
    return fail(ErrorCode::resource_limit, "authenticated index exceeds configured memory budget");

  // The authenticated index: block table, then integrity table, hashed as one stream.
  uint64_t index_size = table_bytes + integrity_size_;
  if (!index_bytes_.resize(size_t(index_size))) return no_memory();
  Sha256 hash;
  struct Span {
    uint64_t at, size, into;
  };
  // The two regions lie apart in the archive but end up adjacent in index_bytes_: with 10 blocks
  // the table fills bytes 0..239 and the integrity values start at 240. The order is part of the
  // digest, so swapping the spans would break the comparison.
  const Span spans[2] = {{index_offset_, table_bytes, 0}, {integrity_offset_, integrity_size_, table_bytes}};
  for (const Span &s : spans) {
    for (uint64_t done = 0; done < s.size;) {
      Status c = check_cancelled();
      if (!c) return c;
      // The last piece is shorter: 150000 bytes are read as 65536, 65536 and 18928. Cancellation
      // is polled once per piece, which bounds the delay to one read.
      uint64_t n = std::min(kPiece, s.size - done);
      uint8_t *into = index_bytes_.data() + s.into + done;
      // The first test rejects an addition that would wrap, before fits() sees the sum.
      if (s.at > UINT64_MAX - done || !detail::fits(s.at + done, n, archive_size_) ||
          !source_->read_at(s.at + done, into, size_t(n)))
        return fail(ErrorCode::io, "failed to capture authenticated index");
      // The hash runs over the bytes kept in memory, and parse_manifest() decodes those same
      // bytes, so a source that changes between reads cannot slip in an unhashed record.
      hash.update(into, size_t(n));
      done += n;
    }
  }
  if (hash.finish() != index_digest_)
    return fail(ErrorCode::integrity, "index_sha256 mismatch");

  // Statistics alone are enough to create the object, even when a caching limit is zero. A
  // non-null cache_ therefore does not mean that caching is enabled; with statistics off, either
  // limit at zero leaves it null.
  if (options_.collect_read_stats || options_.collect_read_timing ||
      (options_.max_cached_block_bytes != 0 && options_.max_cached_blocks != 0)) {
    cache_ = std::make_unique<BlockCache>();
    // The cap applies to the up-front reservation only; it keeps a huge configured limit from
    // costing memory at mount.
    cache_->entries.reserve(std::min<size_t>(options_.max_cached_blocks, 65536));
  }

  if (!manifest_bytes_.resize(size_t(manifest_size_))) return no_memory();
  if (!detail::fits(manifest_offset_, manifest_size_, archive_size_) ||
      !source_->read_at(manifest_offset_, manifest_bytes_.data(), size_t(manifest_size_)))
    return fail(ErrorCode::io, "failed to read Manifest");
  // Must precede parse_manifest(), which takes offsets and counts from these bytes.
  if (Sha256::digest(manifest_bytes_.data(), manifest_bytes_.size()) != manifest_digest_)
    return fail(ErrorCode::integrity, "Manifest SHA-256 mismatch");

  Status st = parse_manifest();
  if (!st) return st;
  // The totals counted for source resources are handed on to validate_snapshot_identities()
  // instead of being dropped between the two checks.
  uint64_t nodes = 0, path_bytes = 0;
  st = check_source_resources(&nodes, &path_bytes);
  if (!st) return st;
  st = validate_media();
  if (!st) return st;
  return validate_snapshot_identities(nodes, path_bytes);
}

// Checks one 24-byte record by itself and writes *out only on success. Rules between neighbours,
// such as order and the running slice count, are left to the loop in parse_manifest().
Status Archive::decode_block_record(const uint8_t *r, Block *out) const {
  Block b;
  b.offset = detail::le64(r);
  b.stored = detail::le32(r + 8);
  b.logical = detail::le32(r + 12);
  b.codec = r[16];
  b.first_check = detail::le32(r + 20);
  // A block holds 1 byte to 1 MiB of logical data, and its stored form may exceed that maximum by
  // 64 KiB (1048576 + 65536 = 1114112). The offset is compared with data_offset_ before the
  // subtraction, which would otherwise wrap.
  if (b.codec > 1 || r[17] != 0 || detail::le16(r + 18) != 0 || b.logical < 1 ||
      b.logical > (1u << 20) || b.stored < 1 || b.stored > 1114112 || b.offset % 16 != 0 ||
      b.offset < data_offset_ || !detail::fits(b.offset - data_offset_, b.stored, data_size_))
    return fail(ErrorCode::format, "invalid hot block descriptor");
  // Codec 0 stores the bytes as they are, so both sizes must agree.
  if (b.codec == 0 && b.stored != b.logical)
    return fail(ErrorCode::format, "RAW block sizes differ");
  *out = b;
  return success();
}

// Layout is proved first, then the records, then the links between tables. Runs of entries and
// block references must be contiguous and cover their tables exactly, so no record is shared
// between two owners or left without one.
Status Archive::parse_manifest() {
  const uint8_t *m = manifest_bytes_.data();
  const uint64_t size = manifest_bytes_.size();
  // The size test stands first because the other conditions read up to byte 95.
  if (size < 96 || std::memcmp(m, "ZJMF", 4) != 0 || detail::le16(m + 4) != 1 ||
      detail::le16(m + 6) != 96 || detail::le64(m + 8) != manifest_size_ ||
      !detail::all_zero(m + 80, 16))
    return fail(ErrorCode::format, "invalid ZjManifestHeader");
  const uint32_t dir_count = detail::le32(m + 16), file_count = detail::le32(m + 20);
  const uint32_t entry_count = detail::le32(m + 24), ref_count = detail::le32(m + 28);
  const uint64_t pool_offset = detail::le64(m + 64), pool_size = detail::le64(m + 72);
  // These are limits of the format itself; the next test applies the caller's own budgets. Both
  // come before any table is allocated.
  if (dir_count < 1 || dir_count > 0x1000000 || file_count > 0x2000000 ||
      entry_count > 0x3000000 || pool_size > (uint64_t(1) << 31))
    return fail(ErrorCode::resource_limit, "Manifest count or path pool exceeds format limits");
  if (dir_count > options_.max_directories || file_count > options_.max_files ||
      entry_count > options_.max_entries || ref_count > options_.max_block_references)
    return fail(ErrorCode::resource_limit, "Manifest count exceeds configured mount budget");

  // The tables follow the header in a fixed order, each at the cursor rounded up to its alignment.
  struct Table {
    uint64_t offset, count, record, align;
  };
  // With one record in each table, directories take bytes 96..111, files 112..175, entries
  // 176..199 and references 200..203; the path pool then starts at 208, after four zero bytes.
  const Table tables[4] = {{detail::le64(m + 32), dir_count, 16, 8},
                           {detail::le64(m + 40), file_count, 64, 8},
                           {detail::le64(m + 48), entry_count, 24, 8},
                           {detail::le64(m + 56), ref_count, 4, 4}};
  uint64_t cursor = 96;
  for (const Table &t : tables) {
    // An empty table must carry offset 0 and does not move the cursor, so the next table follows
    // the last nonempty one.
    if (t.count == 0) {
      if (t.offset != 0) return fail(ErrorCode::format, "empty Manifest table has nonzero offset");
      continue;
    }
    uint64_t at = 0;
    // The bound on the aligned position also protects the padding scan and the subtraction size -
    // at below.
    if (!detail::round_up(cursor, t.align, &at) || at > size)
      return fail(ErrorCode::bounds, "Manifest table alignment exceeds section");
    if (!detail::all_zero(m + cursor, size_t(at - cursor)))
      return fail(ErrorCode::format, "nonzero Manifest table padding");
    // Counts are 32-bit and records at most 64 bytes, so the 64-bit product cannot overflow.
    if (t.offset != at || t.count * t.record > size - at)
      return fail(ErrorCode::bounds, "Manifest table offset or range is invalid");
    cursor = at + t.count * t.record;
  }
  uint64_t pool_at = 0;
  if (!detail::round_up(cursor, 8, &pool_at) || pool_at > size)
    return fail(ErrorCode::bounds, "Manifest path alignment exceeds section");
  if (!detail::all_zero(m + cursor, size_t(pool_at - cursor)))
    return fail(ErrorCode::format, "nonzero path-pool padding");
  // The pool must reach exactly to the end of the section, which rules out trailing bytes.
  if (pool_offset != pool_at || pool_size != size - pool_at)
    return fail(ErrorCode::bounds, "Manifest path pool range or trailing bytes are invalid");

  // By now each count is known to fit inside the Manifest, so these allocations are bounded by its
  // real size as well as by the budgets.
  directories_.resize(dir_count);
  entries_.resize(entry_count);
  files_.resize(file_count);
  block_refs_.resize(ref_count);

  // Directories and their entries.
  const uint8_t *dt = m + tables[0].offset;
  // For an empty table the offset is 0 and this points at the header, which is harmless because
  // the loop over it does not run.
  const uint8_t *et = m + tables[2].offset;
  // Each directory's range must begin where the previous one ended: counts 2, 0 and 3 require
  // first values 0, 2 and 2, and leave next_entry at 5.
  uint32_t next_entry = 0;
  for (uint32_t d = 0; d < dir_count; d++) {
    const uint8_t *r = dt + 16 * uint64_t(d);
    const uint32_t first = detail::le32(r), count = detail::le32(r + 4);
    // next_entry never exceeds entry_count, so the subtraction cannot wrap, and an accepted range
    // keeps first + count within 32 bits.
    if (first != next_entry || count > entry_count - next_entry || !detail::all_zero(r + 8, 8))
      return fail(ErrorCode::format, "invalid directory record or entry range");
    directories_[d] = {first, count};
    for (uint32_t i = first; i < first + count; i++) {
      const uint8_t *e = et + 24 * uint64_t(i);
      Entry en;
      en.name_offset = detail::le64(e);
      en.name_length = detail::le32(e + 8);
      en.target = detail::le32(e + 12);
      en.kind = e[16];
      if ((en.kind != 1 && en.kind != 2) || e[17] != 0 || detail::le16(e + 18) != 0 ||
          detail::le32(e + 20) != 0 || en.name_length < 1 || en.name_length > 4096)
        return fail(ErrorCode::format, "invalid directory entry descriptor");
      // Name offsets count from the start of the Manifest, not of the pool. The lower bound is
      // tested first so that the subtraction stays valid.
      if (en.name_offset < pool_at || !detail::fits(en.name_offset - pool_at, en.name_length, pool_size))
        return fail(ErrorCode::bounds, "path component lies outside path pool");
      const uint8_t *name = m + en.name_offset;
      if (!utf8_valid(name, en.name_length))
        return fail(ErrorCode::format, "path component is invalid UTF-8 or contains NUL");
      // Both slash styles are refused, so that one component cannot be taken for several on any
      // platform.
      for (uint32_t k = 0; k < en.name_length; k++)
        if (name[k] == '/' || name[k] == '\\')
          return fail(ErrorCode::format, "path component contains a separator");
      std::string_view nv(reinterpret_cast<const char *>(name), en.name_length);
      if (nv == "." || nv == "..") return fail(ErrorCode::format, "dot path component is forbidden");
      // Names must rise strictly within a directory, compared as unsigned bytes, so "B" sorts
      // before "a". Strictness also excludes duplicates. The first entry has no predecessor here:
      // the one before it in the table belongs to another directory.
      if (i > first) {
        const Entry &prev = entries_[i - 1];
        std::string_view pv(reinterpret_cast<const char *>(m + prev.name_offset), prev.name_length);
        if (!(pv < nv)) return fail(ErrorCode::format, "directory entries are duplicate or unsorted");
      }
      // The target is an index into the directories for kind 1 and into the files for kind 2.
      // entry_at() and check_source_resources() use it without another test.
      if (en.target >= (en.kind == 1 ? dir_count : file_count))
        return fail(ErrorCode::bounds, "directory entry target is out of range");
      entries_[i] = en;
    }
    next_entry = first + count;
  }
  // Entries past the last range would belong to no directory.
  if (next_entry != entry_count)
    return fail(ErrorCode::format, "directory ranges do not cover entry table");

  // Files and their block-reference runs.
  const uint8_t *ft = m + tables[1].offset;
  uint32_t next_ref = 0;
  for (uint32_t f = 0; f < file_count; f++) {
    const uint8_t *r = ft + 64 * uint64_t(f);
    File fi;
    fi.size = detail::le64(r);
    fi.first = detail::le32(r + 8);
    fi.count = detail::le32(r + 12);
    fi.chunk_log2 = r[16];
    std::memcpy(fi.digest.data(), r + 20, 32);
    // A size below 2^63 keeps the rounding sum in the chunk count from overflowing. Chunks run
    // from 64 KiB to 1 MiB, the same maximum as a block's logical size.
    if (fi.size >= (uint64_t(1) << 63) || fi.chunk_log2 < 16 || fi.chunk_log2 > 20 ||
        !detail::all_zero(r + 17, 3) || !detail::all_zero(r + 52, 12))
      return fail(ErrorCode::format, "invalid file record");
    // Rounds up: 150000 bytes in chunks of 65536 give (150000 + 65535) >> 16 = 3. An empty file
    // gives 0 chunks, yet its first field must still equal next_ref.
    const uint64_t chunks = (fi.size + (uint64_t(1) << fi.chunk_log2) - 1) >> fi.chunk_log2;
    // chunks stays 64-bit, so a huge size cannot be truncated into matching the 32-bit count.
    if (fi.count != chunks || fi.first != next_ref || fi.count > ref_count - next_ref)
      return fail(ErrorCode::format, "file block-reference range/count mismatch");
    files_[f] = fi;
    next_ref += fi.count;
  }
  if (next_ref != ref_count)
    return fail(ErrorCode::format, "file records do not cover block-reference table");

  const uint8_t *rt = m + tables[3].offset;
  for (uint32_t i = 0; i < ref_count; i++) {
    block_refs_[i] = detail::le32(rt + 4 * uint64_t(i));
    // Only the range is checked; the same block may be referenced repeatedly, by one file or by
    // several.
    if (block_refs_[i] >= block_count_)
      return fail(ErrorCode::bounds, "block reference names a missing block");
  }

  // Block records, in batches copied out of the authenticated index.
  block_logical_sizes_.resize(size_t(block_count_));
  constexpr uint64_t kBatch = 2730;  // records per 64 KiB buffer
  uint8_t batch[kBatch * 24];
  uint64_t prev_end = data_offset_;
  uint64_t slices = 0;
  for (uint64_t at = 0; at < block_count_; at += kBatch) {
    Status c = check_cancelled();
    if (!c) return c;
    const uint64_t n = std::min(kBatch, block_count_ - at);
    // at * 24 stays inside the table part of index_bytes_, because the integrity values begin only
    // after block_count_ records.
    std::memcpy(batch, index_bytes_.data() + at * 24, size_t(n * 24));
    for (uint64_t k = 0; k < n; k++) {
      Block b;
      Status st = decode_block_record(batch + 24 * k, &b);
      if (!st) return st;
      uint64_t min_start = 0;
      // Blocks lie in table order without overlap. If one starts at 8192 and stores 100 bytes, it
      // ends at 8292 and the next may not start before 8304.
      if (!detail::round_up(prev_end, 16, &min_start) || b.offset < min_start ||
          !detail::fits(b.offset, b.stored, data_offset_ + data_size_))
        return fail(ErrorCode::format, "block data offsets overlap or are misaligned");
      // first_check is the index of the block's first slice, so it must equal the number of slices
      // of all blocks before it.
      if (b.first_check != slices)
        return fail(ErrorCode::format, "block first_check is not the running slice count");
      block_logical_sizes_[size_t(at + k)] = b.logical;
      // Rounded up, since a short last slice still counts as one.
      slices += (b.logical + check_size - 1) / check_size;
      prev_end = b.offset + b.stored;
    }
  }
  // The last block must end exactly where the Data section does. Without blocks prev_end is still
  // data_offset_ and the size term drops out.
  if (prev_end != data_offset_ + (block_count_ ? data_size_ : 0))
    return fail(ErrorCode::format, "Data section has trailing or missing bytes");
  // Each slice has one 4-byte integrity value.
  if (integrity_size_ != 4 * slices)
    return fail(ErrorCode::format, "integrity size disagrees with the block slices");

  for (const File &f : files_) {
    const uint64_t chunk = uint64_t(1) << f.chunk_log2;
    for (uint32_t i = 0; i < f.count; i++) {
      // All chunks but the last must be full: 150000 bytes at 65536 want blocks of 65536, 65536
      // and 18928. The count was rounded up from the size, so i * chunk stays below f.size and the
      // subtraction cannot wrap.
      const uint64_t want = std::min(chunk, f.size - uint64_t(i) * chunk);
      if (block_logical_sizes_[block_refs_[f.first + i]] != want)
        return fail(ErrorCode::format, "referenced block has the wrong logical chunk length");
    }
  }
  return success();
}

// Checks that each resource root is a nonempty directory holding files only, then that no root is
// shared with another resource, a snapshot or a parent directory. The two outputs are written only
// on success.
Status Archive::check_source_resources(uint64_t *nodes_used, uint64_t *path_bytes_used) {
  uint64_t nodes = 0, path_bytes = 0;
  // Per file: the number (index + 1) of the resource that last listed it.
  std::vector<uint32_t> seen(source_resources_.empty() ? 0 : files_.size(), 0);
  for (size_t r = 0; r < source_resources_.size(); r++) {
    const SourceResource &res = source_resources_[r];
    if (res.root_directory >= directories_.size())
      return fail(ErrorCode::format, "source resource root out of range");
    const Directory &d = directories_[res.root_directory];
    // Kind 1 demands exactly one file, whose name is checked below. This is the resource's kind,
    // not the kind of a directory entry.
    if (d.count == 0 || (res.kind == 1 && d.count != 1))
      return fail(ErrorCode::format, "invalid source resource file set");
    for (uint32_t i = d.first; i < d.first + d.count; i++) {
      const Entry &e = entries_[i];
      if (e.kind != 2) return fail(ErrorCode::format, "source resource is not a flat unique file set");
      std::string_view name(reinterpret_cast<const char *>(manifest_bytes_.data() + e.name_offset),
                            e.name_length);
      if (res.kind == 1 && name != "partition.vtq0")
        return fail(ErrorCode::format, "system update resource lacks partition.vtq0");
      // path_bytes never exceeds its budget, so the subtraction cannot wrap.
      if (nodes >= options_.max_total_snapshot_nodes ||
          e.name_length > options_.max_total_snapshot_path_bytes - path_bytes)
        return fail(ErrorCode::resource_limit, "source resource traversal budget exceeded");
      nodes++;
      path_bytes += e.name_length;
      // Stamping with r + 1 lets one array serve all resources without a reset: a file may appear
      // in two resources, but not twice in one. The value 0 stands for not seen yet.
      if (seen[e.target] == r + 1) return fail(ErrorCode::format, "repeated source resource file");
      seen[e.target] = uint32_t(r + 1);
    }
  }
  // Snapshot roots and child directories are marked in full before any resource root is tested, so
  // the result does not depend on table order. Bit 0 is set as the resources are walked, which is
  // how a second one with the same root is caught.
  if (!source_resources_.empty()) {
    std::vector<uint8_t> role(directories_.size(), 0);  // bit 0 resource root, 1 snapshot root, 2 child
    // Snapshot roots have not been validated at this point, hence the range test; entry targets
    // were already checked by parse_manifest().
    for (const Snapshot &s : snapshots_)
      if (s.root_directory < role.size()) role[s.root_directory] |= 2;
    for (const Entry &e : entries_)
      if (e.kind == 1) role[e.target] |= 4;
    for (const SourceResource &res : source_resources_) {
      uint8_t &b = role[res.root_directory];
      if (b & 1) return fail(ErrorCode::format, "shared source resource root");
      if (b & 2) return fail(ErrorCode::format, "source resource root belongs to a snapshot");
      if (b & 4) return fail(ErrorCode::format, "source resource root is a child directory");
      b |= 1;
    }
  }
  *nodes_used = nodes;
  *path_bytes_used = path_bytes;
  return success();
}

// Walks the descriptors in order and requires payloads to be packed in that same order, with zero
// padding between them and nothing after the last. An archive without a Media region passes at
// once.
Status Archive::validate_media() {
  if (media_offset_ == 0) return success();
  // Positions here are relative to the Media region; media_offset_ is added only for reads. With
  // two records the payloads start at 32 + 2 * 64 = 160. If the first stores 100 bytes, it ends at
  // 260 and the second must start at 272.
  uint64_t cursor = media_payload_offset_;
  for (uint32_t i = 0; i < media_record_count_; i++) {
    uint8_t r[64];
    const uint64_t at = media_offset_ + 32 + 64 * uint64_t(i);
    if (!detail::fits(at, 64, archive_size_) || !source_->read_at(at, r, 64))
      return fail(ErrorCode::io, "failed to read media descriptor");
    uint64_t pos = 0;
    // Checked before zero_range(), so padding is never read beyond the region.
    if (!detail::round_up(cursor, 16, &pos) || pos > media_size_)
      return fail(ErrorCode::bounds, "Media payload alignment exceeds region");
    Status z = zero_range(media_offset_ + cursor, pos - cursor);
    if (!z) return z;
    const uint16_t type = detail::le16(r);
    const uint64_t stored = detail::le64(r + 4), logical = detail::le64(r + 12);
    const uint64_t payload = detail::le64(r + 20);
    // The stored and logical sizes must be equal, so payloads are held uncompressed, each from 1
    // byte to 64 MiB.
    if (type < 1 || type > 5 || detail::le16(r + 2) != 0 || detail::le32(r + 60) != 0 ||
        logical != stored || payload != pos || stored < 1 || stored > 0x4000000)
      return fail(ErrorCode::format, "invalid media descriptor");
    if (payload < media_payload_offset_ || !detail::fits(payload, stored, media_size_))
      return fail(ErrorCode::bounds, "media payload range is invalid");
    const bool used = i < media_use_count_.size() && media_use_count_[i] != 0;
    // The use counts and masks must be in place before the mount. Only the length of
    // media_use_count_ is tested, so media_expected_mask_ must be at least as long. Bit n of a
    // mask permits type n.
    if (!used || !(media_expected_mask_[i] & (1u << type)))
      return fail(ErrorCode::format, "media record is unreferenced or has the wrong metadata type");
    // Types 1 and 2 may be shared by several users; types 3 to 5 may not.
    if (type >= 3 && media_use_count_[i] > 1)
      return fail(ErrorCode::format, "non-icon media record must have exactly one owner");
    cursor = payload + stored;
  }
  if (cursor != media_size_)
    return fail(ErrorCode::format, "Media region has trailing or missing bytes");
  return success();
}

}  // namespace zj
