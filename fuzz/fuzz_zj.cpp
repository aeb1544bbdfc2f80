// The ZJ reader's open on arbitrary bytes: both header slots, the region layout, the Media
// header, the Catalog with its extensions and, with two generations, the tail digests. Every
// read the reader asks for must lie inside the input; a failure must be one of its errors.
// Inputs of even length are sealed first: each slot that carries the magic gets the digests of
// the sections it names and a matching CRC, so that mutations inside the Catalog reach its
// parse instead of stopping at the digest.
//
// Seeds are written by the build into <build>/fuzz/seeds/zj:
//   fuzz_zj corpus/ <build>/fuzz/seeds/zj
#include <cstdlib>
#include <cstring>

#include <vector>

#include "sdk/fs/zjformat/zj_int.h"

namespace {

class Bytes : public zj::RandomAccessSource {
 public:
  Bytes(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  uint64_t size() const override { return n_; }
  bool read_at(uint64_t offset, void *destination, size_t length) override {
    if (offset > n_ || length > n_ - offset) abort();  // the reader let a read past the end
    memcpy(destination, p_ + offset, length);
    return true;
  }

 private:
  const uint8_t *p_;
  size_t n_;
};

void put_digest(std::vector<uint8_t> &d, uint8_t *slot, uint64_t at, uint64_t offset,
                uint64_t size, uint64_t offset2 = 0, uint64_t size2 = 0) {
  const uint64_t n = d.size();
  if (!zj::detail::fits(offset, size, n) || !zj::detail::fits(offset2, size2, n)) return;
  zj::Sha256 h;
  h.update(d.data() + offset, size);
  h.update(d.data() + offset2, size2);
  zj::Digest digest = h.finish();
  memcpy(slot + at, digest.data(), 32);
}

void seal(std::vector<uint8_t> &d) {
  using zj::detail::le64;
  for (int i = 0; i < 2 && d.size() >= 8192; i++) {
    uint8_t *s = d.data() + 4096 * i;
    if (memcmp(s, "ZJAR", 4) != 0) continue;
    put_digest(d, s, 120, le64(s + 24), le64(s + 32));
    put_digest(d, s, 152, le64(s + 72), le64(s + 80));
    const uint64_t blocks = le64(s + 96);
    if (blocks <= (uint64_t(1) << 32))
      put_digest(d, s, 184, le64(s + 88), blocks * 24, le64(s + 104), le64(s + 112));
    zj::detail::put32(s + 252, zj::detail::crc32c(s, 252));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  std::vector<uint8_t> sealed;
  if (n % 2 == 0) {
    sealed.assign(data, data + n);
    seal(sealed);
    data = sealed.data();
  }
  Bytes source(data, n);
  zj::Result<zj::Archive> r = zj::Archive::open(source, zj::OpenOptions{});
  if (!r.ok()) {
    if (uint32_t(r.code()) > uint32_t(zj::ErrorCode::cancelled) || r.message().empty()) abort();
    return 0;
  }
  // What the open kept must agree with itself.
  const zj::Archive &a = r.value();
  if (a.archive_size() > n || a.snapshots().empty() || a.applications().empty()) abort();
  for (const zj::LocalizedEntry &e : a.localized())
    if (a.catalog_text(e.language_offset, e.language_length).empty()) abort();
  return 0;
}
