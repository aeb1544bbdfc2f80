/*
 * Builds the fixed file list that the package writer takes, puts package bytes on disk for a test
 * to open, and finds a file's record offset from the writer's layout.
 */
#include "tests/sdk/fs/dpq_test_util.h"

#include <fstream>

#include "tests/support/child.h"

namespace dpqt {

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // The + 1 keeps seed 0 from starting the xorshift at zero, a state it would never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = (char)x;
  }
  return s;
}

std::vector<dpqw::File> sample_files() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the intro\n";
  return {
      {0, "main", noise(3000, 1)},
      {0, "sdk", text + "sdk", dpqw::ZSTD},
      {1, "Movie/intro.bin", text, dpqw::ZSTD},
      {1, "Movie/outro.bin", noise(777, 2)},
      {1, "data/a.bin", noise(64, 3)},
      {1, "data/empty", ""},
      {1, "data/z0", "", dpqw::ZSTD},
      {1, "top.txt", "top\n"},
  };
}

std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes) {
  static const std::string dir = test_dir("dpq");
  std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  return path;
}

uint64_t file_rec(const dpqw::Layout &l, const std::vector<dpqw::File> &files, const std::string &path) {
  for (size_t i = 0; i < files.size(); ++i) {
    std::string full = std::string(files[i].part ? "romfs/" : "exefs/") + files[i].path;
    // Records are 80 bytes apart and l.file maps list index to record index, so l.file[i] = 5
    // gives l.files + 400.
    if (full == path) return l.files + 80ull * l.file[i];
  }
  return ~0ull;
}

}  // namespace dpqt
