// Packages for the package tests: a small good one from the writer, file helpers and the log.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/title/dpq_writer/dpq_writer.h"

namespace dpqt {

inline void put32(std::vector<uint8_t> &b, uint64_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
inline void put64(std::vector<uint8_t> &b, uint64_t at, uint64_t v) { memcpy(&b[at], &v, 8); }
inline uint32_t get32(const std::vector<uint8_t> &b, uint64_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

// Bytes that do not compress much: a zstd row of them spans several input pieces when long.
std::string noise(size_t n, uint32_t seed);

// exefs/main (raw), exefs/sdk (zstd), romfs/Movie/intro.bin (zstd), romfs/Movie/outro.bin
// (raw), romfs/data/a.bin (raw), romfs/data/empty (raw, 0 bytes), romfs/data/z0 (zstd, 0 bytes),
// romfs/top.txt (raw).
std::vector<dpqw::File> sample_files();

// Writes the bytes to a new file of this name in the tests' folder; its path.
std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes);

// The file record offset of the sample file at this path, and its child-list value.
uint64_t file_rec(const dpqw::Layout &l, const std::vector<dpqw::File> &files, const std::string &path);

}  // namespace dpqt
