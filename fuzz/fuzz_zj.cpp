// The ZJ reader's open on arbitrary bytes: both header slots, the region layout, the Media
// header, the Catalog with its extensions and, with two generations, the tail digests. Every
// read the reader asks for must lie inside the input; a failure must be one of its errors.
//
// Seeds are written by the build into <build>/fuzz/seeds/zj:
//   fuzz_zj corpus/ <build>/fuzz/seeds/zj
#include <cstdlib>
#include <cstring>

#include "sdk/fs/zjformat/zj.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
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
