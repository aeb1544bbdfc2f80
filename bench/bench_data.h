// Test bytes shared by the package benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// n bytes like the game's data: repetitive records with changing numbers, compressing about 5
// to 1, the same on every call.
inline std::string game_like_bytes(size_t n) {
  std::string s;
  s.reserve(n + 64);
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "track " + std::to_string(x % 97) + " sector " + std::to_string(x >> 20) + " time 0.0" +
         std::to_string(x % 1000) + "\n";
  }
  s.resize(n);
  return s;
}
