// Writing one seed input of a fuzz target.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Writes the bytes to dir/name; false when the file could not be written.
inline bool seed_save(const std::string &dir, const char *name, const std::vector<uint8_t> &b) {
  std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
  f.write((const char *)b.data(), (std::streamsize)b.size());
  return (bool)f;
}
