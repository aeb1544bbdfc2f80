// Writes the seed values of fuzz_window_sizes into the folder given: the documented form of
// KZV_WINDOW_SIZE and its near misses.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_window_sizes DIR\n");
    return 2;
  }
  const char *values[] = {"1920x1080", "1700x950", "3840x2160", "640x480", "1x1",  "0x0",
                          "-5x3",      "big",      "1280x720x", "",        "2147483647x2147483647",
                          "99999999999x1"};
  int i = 0;
  for (const char *v : values) {
    const std::string s = v;
    if (!seed_save(argv[1], std::to_string(i++).c_str(), std::vector<uint8_t>(s.begin(), s.end()))) return 1;
  }
  return 0;
}
