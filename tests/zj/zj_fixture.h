// Shared pieces of the ZJ reader tests: an in-memory source with fault injection, the zstd
// decoder callback, and a mounted-state reader made from a test image.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "sdk/fs/zjformat/zj_mount_int.h"
#include "tests/zj/zj_image.h"

namespace zjt {

class MemSource : public zj::RandomAccessSource {
 public:
  explicit MemSource(Bytes b) : bytes_(std::move(b)) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read_at(uint64_t offset, void *destination, size_t length) override {
    reads++;
    if (fail_if && fail_if(offset, length)) return false;
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    std::memcpy(destination, bytes_.data() + offset, length);
    return true;
  }
  Bytes bytes_;
  std::atomic<uint64_t> reads{0};
  // Set before reads start; a read for which it answers true fails.
  std::function<bool(uint64_t, size_t)> fail_if;
};

// The options' decoder: exactly one frame, reporting what it wrote and consumed.
bool zstd_decode(void *, const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t *written,
                 size_t *consumed);

zj::OpenOptions test_options();

// The reader an open of this image would give (catalog rows from im.snaps and im.resources:
// one application per distinct (platform, id), one program per snapshot with a program).
// A Media region as the open would have described it.
struct MediaSetup {
  uint64_t offset = 0, size = 0;
  uint32_t count = 0;
  uint64_t payload_offset = 0;
  std::vector<uint8_t> mask;   // expected-type mask per record
  std::vector<uint32_t> uses;  // Catalog references per record
};
zj::Archive make_archive(const Image &im, MemSource &src, const zj::OpenOptions &options,
                         const MediaSetup *media = nullptr);

// Expects a failed status with this code and message.
#define EXPECT_ZJ_ERROR(status, c, msg)                        \
  do {                                                         \
    const auto &s_ = (status);                                 \
    ASSERT_FALSE(s_.ok()) << "expected: " << (msg);            \
    EXPECT_EQ(s_.message(), std::string(msg));                 \
    EXPECT_EQ(int(s_.code()), int(c));          \
  } while (0)

}  // namespace zjt
