// File reads: the public read with its all-or-nothing and partial modes, the chunk-by-chunk loop
// that merges physically adjacent raw blocks into one source read, block loading and decoding,
// and the slice check against the integrity table.
#include <algorithm>
#include <new>

#include "sdk/fs/zjformat/zj_int.h"
#include "sdk/fs/zjformat/zj_read_int.h"

namespace zj {

namespace {

// Serves a byte range of a file by mapping its chunks to blocks, then reading, decoding and
// checking them. read_file uses read_file_impl for all-or-nothing results, or calls read_range
// directly and reports how far it got. read_range walks the range chunk by chunk; codec 1 blocks
// go through read_cached_slice or load_block, the others are read from source_ there and then.
// Checksums are compared in verify_slices with a table that follows the block records in
// index_bytes_.
Error no_memory() { return fail(ErrorCode::resource_limit, "read allocation failed"); }

}  // namespace

// With atomic_reads, bytes is either length or 0. Otherwise it is the length of the good prefix
// and may be above zero although status is an error. A null output is accepted for a zero length.
PartialRead Archive::read_file(FileId file, uint64_t offset, size_t length, uint8_t *output,
                               size_t output_capacity) {
  PartialRead r;
  if (!mounted_) {
    r.status = fail(ErrorCode::invalid_argument, "mount() must succeed before file reads");
    return r;
  }
  if (output_capacity < length || (!output && length) || length > options_.max_read_bytes) {
    r.status = fail(ErrorCode::resource_limit, "read buffer or configured read limit is too small");
    return r;
  }
  if (options_.atomic_reads) {
    r.status = read_file_impl(file, offset, length, output);
    r.bytes = r.status ? length : 0;
    return r;
  }
  size_t done = 0;
  r.status = read_range(file, offset, length, output, Sink::partial, &done);
  r.bytes = done;
  return r;
}

Status Archive::read_file_impl(FileId file, uint64_t offset, size_t length, uint8_t *output) {
  if (file.value >= files_.size()) return fail(ErrorCode::bounds, "file ID is out of range");
  const File &f = files_[file.value];
  // Must precede the sums below, which could wrap for a range outside the file.
  if (!detail::fits(offset, length, f.size))
    return fail(ErrorCode::bounds, "requested file range is outside logical file");
  // A zero length has to leave here, since offset + length - 1 would wrap at offset 0.
  if (length == 0) return success();
  size_t done = 0;
  // Tests whether the first and last byte share a chunk. With chunk_log2 16, ten bytes at 65530
  // end at 65539, so the chunks are 0 and 1 and the range is staged.
  if (offset >> f.chunk_log2 == (offset + length - 1) >> f.chunk_log2)
    return read_range(file, offset, length, output, Sink::caller, &done);
  // Several chunks: a later chunk may fail after an earlier one was delivered, so the bytes go
  // to a private buffer first and reach the caller only when all of them are good.
  std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[length]);
  if (!staging) return no_memory();
  Status st = read_range(file, offset, length, staging.get(), Sink::staging, &done);
  if (!st) return st;
  std::memcpy(output, staging.get(), length);
  return st;
}

// *done counts the bytes delivered so far and is also the loop's position. The sink says what may
// touch the destination: staging is private and may receive unchecked bytes; caller gets raw bytes
// by way of scratch; partial may be read into directly, but what fails or stays unchecked is
// zeroed again.
Status Archive::read_range(FileId file, uint64_t offset, size_t length, uint8_t *destination,
                           Sink sink, size_t *done) {
  *done = 0;
  if (file.value >= files_.size()) return fail(ErrorCode::bounds, "file ID is out of range");
  const File &f = files_[file.value];
  if (!detail::fits(offset, length, f.size))
    return fail(ErrorCode::bounds, "requested file range is outside logical file");
  if (length == 0) return success();

  const bool verify = options_.verify_read_blocks;
  const uint64_t chunk_mask = (uint64_t(1) << f.chunk_log2) - 1;
  ReadBuffer scratch;
  detail::LogicalBytes decoded;
  RawPiece pieces[max_raw_run];
  bool merging = true;
  bool first_chunk = true;

  // The record of the block that holds chunk `chunk` of the file.
  auto block_of = [&](uint64_t chunk, uint32_t *id, Block *b) -> Status {
    *id = block_refs_[f.first + chunk];
    if (*id >= block_count_) return fail(ErrorCode::bounds, "block ID is out of range");
    return decode_block_record(index_bytes_.data() + 24 * uint64_t(*id), b);
  };

  while (*done < length) {
    if (!first_chunk) {
      Status c = check_cancelled();
      if (!c) return c;
    }
    first_chunk = false;
    const uint64_t pos = offset + *done;
    uint32_t id = 0;
    Block b;
    Status st = block_of(pos >> f.chunk_log2, &id, &b);
    if (!st) return st;
    const uint32_t p = uint32_t(pos & chunk_mask);
    const size_t want = length - *done;

    if (b.codec == 1) {
      // The cache path decides how many bytes it delivers; the loop goes on from there.
      if (verify && cache_) {
        size_t copied = 0;
        st = read_cached_slice(id, p, want, destination + *done, &copied, &scratch);
        if (!st) return st;
        *done += copied;
        continue;
      }
      // A compressed block is decoded whole even when a few bytes are wanted; decoded and scratch
      // are reused for later chunks.
      st = load_block(id, verify, &decoded, &b, &scratch);
      if (!st) return st;
      Status c = check_cancelled();
      if (!c) return c;
      if (p >= decoded.size())
        return fail(ErrorCode::format, "file offset maps outside decoded block");
      const size_t n = std::min<size_t>(decoded.size() - p, want);
      std::memcpy(destination + *done, decoded.data() + p, n);
      *done += n;
      continue;
    }

    // Also keeps b.logical - p below from wrapping.
    if (p >= b.logical) return fail(ErrorCode::format, "file offset maps outside RAW block");
    const uint32_t amount = uint32_t(std::min<size_t>(b.logical - p, want));

    if (!verify) {
      uint8_t *into = destination + *done;
      // A failed read may leave partial data behind, so outside staging the bytes pass through
      // scratch and are copied only after success.
      if (sink != Sink::staging) {
        if (!detail::grow(&scratch, amount)) return no_memory();
        into = scratch.bytes.get();
      }
      if (!detail::fits(b.offset + p, amount, archive_size_) ||
          !source_->read_at(b.offset + p, into, amount))
        return fail(ErrorCode::io, "failed to read RAW block slice");
      if (into != destination + *done) std::memcpy(destination + *done, into, amount);
      *done += amount;
      continue;
    }

    // Verified raw: the piece covers whole slices around the requested bytes.
    RawPiece &first = pieces[0];
    first.block = b;
    first.in_chunk = p;
    first.amount = amount;
    // Widens the piece to slice edges, as a checksum covers a whole slice. If check_size were
    // 4096, 100 bytes at 5000 would give begin 4096, slice_end 8192 and span 4096; in a block of
    // 6000 bytes span would shrink to 1904.
    first.begin = p / check_size * check_size;
    const uint64_t slice_end = (uint64_t(p) + amount + check_size - 1) / check_size * check_size;
    first.span = uint32_t(std::min<uint64_t>(slice_end, b.logical) - first.begin);
    // Direct reading needs a piece that is exactly the wanted bytes, or the widened span would
    // spill past them. The caller sink is excluded because its buffer must not see bytes that then
    // fail the check.
    const bool direct = p % check_size == 0 && amount == first.span && sink != Sink::caller;
    size_t count = 1;
    uint64_t total = first.span;
    if (direct && merging) {
      uint64_t covered = amount;
      while (count < max_raw_run) {
        const RawPiece &prev = pieces[count - 1];
        // A run can continue only past a block that is wanted to its very end, and only while
        // bytes are still wanted.
        if (prev.in_chunk + prev.amount != prev.block.logical || *done + covered >= length) break;
        const uint64_t next_pos = offset + *done + covered;
        uint32_t nid = 0;
        Block nb;
        // A bad record merely ends the run; its error is reported when the outer loop reaches that
        // chunk, after the earlier bytes are delivered.
        if (!block_of(next_pos >> f.chunk_log2, &nid, &nb) || nb.codec != 0) break;
        if (nb.offset != prev.block.offset + prev.block.logical) break;
        const uint64_t n = std::min<uint64_t>(length - *done - covered, nb.logical);
        // The last block may be cut short only at a slice edge, otherwise its final slice could
        // not be checked.
        if (n != nb.logical && n % check_size != 0) break;
        if (total + n > raw_run_bytes) break;
        pieces[count++] = RawPiece{nb, 0, uint32_t(n), 0, uint32_t(n)};
        covered += n;
        total += n;
      }
    }

    uint8_t *into = destination + *done;
    if (!direct) {
      if (!detail::grow(&scratch, first.span)) return no_memory();
      into = scratch.bytes.get();
    }
    const uint64_t at = b.offset + first.begin;
    if (!detail::fits(at, total, archive_size_) || !source_->read_at(at, into, size_t(total))) {
      // The failed read may have written some of the run, so it is cleared again.
      if (sink == Sink::partial && direct) std::memset(destination + *done, 0, size_t(total));
      if (count >= 2) {
        // *done has not moved, so the same position is tried again. merging stays off for the rest
        // of the call, which lets the pieces ahead of the unreadable one still be delivered.
        merging = false;  // retry the same bytes piece by piece
        continue;
      }
      return fail(ErrorCode::io, "failed to read RAW block slice");
    }

    const size_t run_end = *done + size_t(total);
    uint64_t off = 0;
    for (size_t k = 0; k < count; k++) {
      const RawPiece &pc = pieces[k];
      if (k > 0) {
        Status c = check_cancelled();
        if (!c) {
          // The remaining pieces of the run are already in the destination but unchecked, so they
          // are cleared.
          if (sink == Sink::partial) std::memset(destination + *done, 0, run_end - *done);
          return c;
        }
      }
      size_t verified = 0;
      st = verify_slices(pc.block, into + off, pc.begin / check_size, pc.span, &verified);
      if (!st) {
        if (sink == Sink::partial) {
          // Deliver the requested bytes that lie before the failing slice.
          const uint64_t good_end = uint64_t(pc.begin) + verified;
          // Slices before the requested start do not count. With begin 4096 and in_chunk 5000, a
          // first slice that fails gives good_end 4096 and n 0; 4096 verified bytes give 8192 and
          // at most 3192.
          const size_t n = good_end > pc.in_chunk
                               ? size_t(std::min<uint64_t>(good_end - pc.in_chunk, pc.amount))
                               : 0;
          if (!direct && n) std::memcpy(destination + *done, into + (pc.in_chunk - pc.begin), n);
          *done += n;
          // *done now stops at the failing slice; everything of the run after it is cleared.
          if (direct) std::memset(destination + *done, 0, run_end - *done);
        }
        return st;
      }
      if (!direct) std::memcpy(destination + *done, into + (pc.in_chunk - pc.begin), pc.amount);
      *done += pc.amount;
      off += pc.span;
    }
  }
  return success();
}

// bytes must start at slice first_slice of the block, and size must end on a slice edge or at the
// block's end, because a short last slice has a checksum over just its own bytes. On a mismatch
// *verified is the count of bytes before the first bad slice.
Status Archive::verify_slices(const Block &block, const uint8_t *bytes, uint32_t first_slice,
                              size_t size, size_t *verified) const {
  const uint8_t *crcs =
      index_bytes_.data() + block_count_ * 24 + 4 * (uint64_t(block.first_check) + first_slice);
  size_t at = 0;
  auto mismatch = [&](size_t where) -> Status {
    if (verified) *verified = where;
    return fail(ErrorCode::integrity, "block slice CRC-32C mismatch");
  };
  if (detail::crc32c_x8_available()) {
    uint32_t out[8];
    while (size - at >= 8 * size_t(check_size)) {
      detail::crc32c_hardware_x8(bytes + at, check_size, out);
      // Compared in slice order, so the lowest failing slice is the one reported.
      for (int j = 0; j < 8; j++)
        if (out[j] != detail::le32(crcs + 4 * j)) return mismatch(at + size_t(j) * check_size);
      at += 8 * size_t(check_size);
      crcs += 32;
    }
  }
  while (at < size) {
    const size_t n = std::min<size_t>(check_size, size - at);
    if (detail::crc32c(bytes + at, n) != detail::le32(crcs)) return mismatch(at);
    at += n;
    crcs += 4;
  }
  if (verified) *verified = size;
  return success();
}

// When known is given it is used as the record and id is not looked at. out is filled before the
// checks run, so its contents count only if the call succeeds.
Status Archive::load_block(uint32_t id, bool verify, detail::LogicalBytes *out, const Block *known,
                           ReadBuffer *scratch) {
  Status st = check_cancelled();
  if (!st) return st;
  Block b;
  if (known) {
    b = *known;
  } else {
    if (id >= block_count_) return fail(ErrorCode::bounds, "block ID is out of range");
    st = decode_block_record(index_bytes_.data() + 24 * uint64_t(id), &b);
    if (!st) return st;
  }
  if (!out->resize(b.logical)) return no_memory();
  if (b.codec == 1) {
    ReadBuffer temp;
    ReadBuffer *buf = scratch ? scratch : &temp;
    if (!detail::grow(buf, b.stored)) return no_memory();
    if (!detail::fits(b.offset, b.stored, archive_size_) ||
        !source_->read_at(b.offset, buf->bytes.get(), b.stored))
      return fail(ErrorCode::io, "failed to read compressed block payload");
    if (!options_.zstd)
      return fail(ErrorCode::decompression, "Zstandard block requires a caller decoder");
    size_t written = 0, consumed = 0;
    // Both counts must match exactly: a short output would leave part of out unwritten, and unused
    // input means the payload is not one frame.
    if (!options_.zstd(options_.zstd_context, buf->bytes.get(), b.stored, out->data(), b.logical,
                       &written, &consumed) ||
        written != b.logical || consumed != b.stored)
      return fail(ErrorCode::decompression,
                  "Zstandard callback failed or did not consume one exact frame");
  } else if (!detail::fits(b.offset, b.logical, archive_size_) ||
             !source_->read_at(b.offset, out->data(), b.logical)) {
    return fail(ErrorCode::io, "failed to read RAW block payload");
  }
  st = check_cancelled();
  if (!st) return st;
  // The checksums cover the logical bytes, so for a compressed block the check has to follow
  // decoding.
  if (verify) return verify_slices(b, out->data(), 0, b.logical, nullptr);
  return success();
}

}  // namespace zj
