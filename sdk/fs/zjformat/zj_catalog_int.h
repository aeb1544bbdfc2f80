// Helpers of the Catalog parse shared by its two source files.
#pragma once

#include "sdk/fs/zjformat/zj_int.h"

namespace zj::detail {

// Media type masks of the Catalog's references: bit t accepts Media type t.
enum : uint8_t {
  media_mask_icon = 6,
  media_mask_xdsc = 8,
  media_mask_xmet = 16,
  media_mask_opaque = 32,
};

// What is wrong with a lowercase language tag, if anything.
enum class TagFault {
  none,
  character,  // a byte other than a-z, 0-9 and '-'
  dash,       // '-' first or doubled, or a segment over 8 bytes before a '-'
  tail,       // ends in '-', or its last segment is over 8 bytes
};
TagFault check_language_tag(const uint8_t *tag, size_t n);

// Bytewise order, a prefix first.
inline int compare_bytes(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
  int c = std::memcmp(a, b, an < bn ? an : bn);
  if (c) return c;
  return an < bn ? -1 : an > bn ? 1 : 0;
}

}  // namespace zj::detail
