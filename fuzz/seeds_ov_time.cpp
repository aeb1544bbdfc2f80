// Writes the seed inputs of fuzz_ov_time into the folder given: times the game meets (the epoch,
// a leap day, now-ish, before 1970, the ends of the years 1 and 9999 and of the calendar), each
// followed by a calendar record with a month to carry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "sdk/ov/ov_time.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_ov_time DIR\n");
    return 2;
  }
  const i64 times[] = {0,           86399,         951782400,    1700000000,   4102444800, -31536000,
                       -62135596800, 253402300799, TIME_UTC_MAX, TIME_UTC_MIN, -1};
  int i = 0;
  for (i64 t : times) {
    CalendarTime cal = {2023, 13, 1, 0, 0, 0, 0};
    std::vector<uint8_t> b(16);
    memcpy(b.data(), &t, 8);
    memcpy(b.data() + 8, &cal, 8);
    std::string name = "t" + std::to_string(i++);
    if (!seed_save(argv[1], name.c_str(), b)) {
      fprintf(stderr, "seeds_ov_time: cannot write %s/%s\n", argv[1], name.c_str());
      return 1;
    }
  }
  return 0;
}
