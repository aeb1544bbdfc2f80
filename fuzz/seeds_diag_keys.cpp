// Writes the seed values of fuzz_diag_keys into the folder given: the documented forms of the
// profiler's window and the capture hook's list, and the near misses the tests name.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_diag_keys DIR\n");
    return 2;
  }
  const char *values[] = {"10-20", "0-1", "w1.5-3", "w0-0.25", "w5-5", "20-10", "100,200", "100;200",
                          "7,x,9", "1,2,", "18446744073709551615", "18446744073709551616"};
  int i = 0;
  for (const char *v : values) {
    const std::string s = v;
    if (!seed_save(argv[1], std::to_string(i++).c_str(), std::vector<uint8_t>(s.begin(), s.end()))) return 1;
  }
  return 0;
}
