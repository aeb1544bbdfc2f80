// Writes the seed inputs of fuzz_menu_test into the folder given: the test hook's settings as
// the windowed tests and the documentation use them.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_menu_test DIR\n");
    return 2;
  }
  const struct {
    const char *name;
    std::string bytes;
  } seeds[] = {
      {"walk", "100:20"},
      {"open_only", "100"},
      {"sets", std::string("0", 1) + '\0' + "50:PERF_OVERLAY=full,MENU_THEME=light;60:SAVE=1"},
      {"both", std::string("100:20") + '\0' + "10:KZV_MENU_LANG=ja;20:MENU_THEME=forgehall,PERF_OVERLAY=fps"},
  };
  for (const auto &s : seeds)
    if (!seed_save(argv[1], s.name, std::vector<uint8_t>(s.bytes.begin(), s.bytes.end()))) return 1;
  return 0;
}
