// The ZJ reader past the open: mount, every path of every snapshot, and reads of every file in
// partial and all-or-nothing modes, with and without slice checks and the decoded-block cache.
// Before the open the input's Manifest and index digests are recomputed into both header slots
// (and the slots' CRCs redone), so that mutations reach the Manifest parser, the block checks
// and the snapshot walk instead of stopping at a digest. Every read the reader asks for must lie
// inside the input; a failure must be one of its errors.
//
// Seeds are the open target's packages:
//   fuzz_zj_read corpus/ <build>/fuzz/seeds/zj
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/fs/zjformat/zj_mount_int.h"

namespace {

class Input : public zj::RandomAccessSource {
 public:
  explicit Input(const std::vector<uint8_t> &b) : b_(b) {}
  uint64_t size() const override { return b_.size(); }
  bool read_at(uint64_t offset, void *destination, size_t length) override {
    if (offset > b_.size() || length > b_.size() - offset) abort();  // a read past the end
    memcpy(destination, b_.data() + offset, length);
    return true;
  }

 private:
  const std::vector<uint8_t> &b_;
};

bool decode(void *, const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t *written,
            size_t *consumed) {
  const size_t frame = ZSTD_findFrameCompressedSize(src, n);
  if (ZSTD_isError(frame)) return false;
  const size_t out = ZSTD_decompress(dst, cap, src, frame);
  if (ZSTD_isError(out)) return false;
  *written = out;
  *consumed = frame;
  return true;
}

void reseal(std::vector<uint8_t> &b) {
  using zj::detail::fits;
  using zj::detail::le64;
  for (uint64_t slot = 0; slot < 2 && b.size() >= 8192; slot++) {
    uint8_t *h = b.data() + 4096 * slot;
    if (memcmp(h, "ZJAR", 4) != 0) continue;
    const uint64_t moff = le64(h + 72), msize = le64(h + 80);
    if (fits(moff, msize, b.size())) {
      const zj::Digest d = zj::Sha256::digest(b.data() + moff, size_t(msize));
      memcpy(h + 152, d.data(), 32);
    }
    const uint64_t ioff = le64(h + 88), count = le64(h + 96);
    const uint64_t coff = le64(h + 104), csize = le64(h + 112);
    if (count <= (uint64_t(1) << 32) && fits(ioff, count * 24, b.size()) && fits(coff, csize, b.size())) {
      zj::Sha256 s;
      s.update(b.data() + ioff, size_t(count * 24));
      s.update(b.data() + coff, size_t(csize));
      const zj::Digest d = s.finish();
      memcpy(h + 184, d.data(), 32);
    }
    zj::detail::put32(h + 252, zj::detail::crc32c(h, 252));
  }
}

void check(const zj::Error &e) {
  if (uint32_t(e.code) > uint32_t(zj::ErrorCode::cancelled) || e.message.empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  std::vector<uint8_t> bytes(data, data + n);
  reseal(bytes);
  Input source(bytes);
  zj::OpenOptions o;
  o.zstd = decode;
  o.max_snapshot_nodes = 4096;
  o.max_total_snapshot_nodes = 16384;
  o.max_read_bytes = 1 << 22;
  // The last input byte picks the read modes.
  const uint8_t mode = n ? data[n - 1] : 0;
  o.verify_read_blocks = mode & 1;
  if (mode & 2) o.max_cached_block_bytes = 1 << 21, o.max_cached_blocks = 2;
  o.atomic_reads = mode & 4;
  zj::Result<zj::Archive> r = zj::Archive::open(source, o);
  if (!r.ok()) {
    check(r.error());
    return 0;
  }
  zj::Archive &a = r.value();
  zj::Status st = a.mount();
  if (!st.ok()) {
    check(st.error());
    return 0;
  }
  // Paths of the seed packages and a few that must fail.
  static const char *const paths[] = {"main", "data.bin", "exefs/main", "/main", "a/", "..", "x"};
  for (uint32_t s = 0; s < a.snapshots().size() && s < 8; s++) {
    for (const char *p : paths) {
      zj::Result<zj::FileInfo> info = a.resolve_file(s, p);
      if (!info.ok()) check(info.error());
      zj::Result<zj::DirectoryEntryView> e =
          a.lookup(zj::DirectoryHandle{s, a.snapshots()[s].root_directory}, p);
      if (!e.ok()) check(e.error());
    }
  }
  // Every file: whole when small, else its first and last 64 KiB.
  std::vector<uint8_t> out;
  const uint32_t files = zj::detail::MountAccess::file_count(a);
  for (uint32_t f = 0; f < files && f < 4096; f++) {
    const uint64_t size = zj::detail::MountAccess::file_size(a, f);
    const uint64_t length = size < (1u << 16) ? size : (1u << 16);
    out.assign(size_t(length), 0);
    for (uint64_t at : {uint64_t(0), size - length}) {
      zj::PartialRead pr = a.read_file({f}, at, size_t(length), out.data(), out.size());
      if (!pr.status.ok()) check(pr.status.error());
      if (pr.bytes > length || (pr.status.ok() && pr.bytes != length)) abort();
    }
  }
  return 0;
}
