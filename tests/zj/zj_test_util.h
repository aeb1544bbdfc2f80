// Opening built packages and checking the exact failure.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/zj/zj_builder.h"

namespace zjtest {

// An archive opened from bytes; the source lives as long as the result.
struct Opened {
  std::unique_ptr<MemorySource> source;
  zj::Result<zj::Archive> result;
};

inline Opened open_source(std::unique_ptr<MemorySource> source, const zj::OpenOptions &o = {}) {
  zj::Result<zj::Archive> r = zj::Archive::open(*source, o);
  return Opened{std::move(source), std::move(r)};
}

inline Opened open_bytes(std::vector<uint8_t> bytes, const zj::OpenOptions &o = {}) {
  return open_source(std::make_unique<MemorySource>(std::move(bytes)), o);
}

inline const char *code_name(zj::ErrorCode c) {
  static const char *names[] = {"io",     "bounds",         "unsupported", "integrity",
                                "format", "resource_limit", "decompression", "not_found",
                                "invalid_argument", "cancelled"};
  return names[uint32_t(c)];
}

// "ok" or "code: message", so that a failed expectation shows both.
template <class T>
std::string outcome(const zj::Result<T> &r) {
  if (r.ok()) return "ok";
  return std::string(code_name(r.code())) + ": " + r.message();
}

inline std::string expect_text(zj::ErrorCode c, const std::string &message) {
  return std::string(code_name(c)) + ": " + message;
}

}  // namespace zjtest
