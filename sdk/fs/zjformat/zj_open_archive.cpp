// The reader object itself: construction, moves and the byte buffer it keeps its sections in.
#include <new>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

namespace detail {
bool Bytes::resize(size_t n) {
  if (n <= capacity_) {
    size_ = n;
    return true;
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[n]);
  if (!fresh) return false;
  if (size_) std::memcpy(fresh.get(), data_.get(), size_);
  data_ = std::move(fresh);
  size_ = capacity_ = n;
  return true;
}
}  // namespace detail

Archive::Archive() = default;
Archive::~Archive() = default;
Archive::Archive(Archive &&other) noexcept = default;
Archive &Archive::operator=(Archive &&other) noexcept = default;

std::string_view Archive::catalog_text(uint32_t offset, uint32_t length) const {
  if (offset == no_index || length == 0 || !detail::fits(offset, length, string_size_))
    return {};
  return std::string_view(reinterpret_cast<const char *>(catalog_bytes_.data()) +
                              string_offset_ + offset,
                          length);
}

}  // namespace zj
