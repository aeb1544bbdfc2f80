// The reader's SHA-256: the runtime's streaming hash behind the reader's own interface.
#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

Sha256::Sha256() { sha256_init(&s_); }

void Sha256::update(const void *bytes, size_t length) {
  if (length) sha256_update(&s_, bytes, length);
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out;
  sha256_final(&s_, out.data());
  return out;
}

std::array<uint8_t, 32> Sha256::digest(const void *bytes, size_t length) {
  Sha256 h;
  h.update(bytes, length);
  return h.finish();
}

}  // namespace zj
