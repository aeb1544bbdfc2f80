// Writes the seed inputs of fuzz_ov_zstd into the folder given: each of the zstd tool's frames
// (written at build time) whole, split into small chunks, and with the dictionary flags.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_ov_zstd DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const struct {
    const char *name;
    uint8_t flags;
  } frames[] = {{"text.zst", 0}, {"nosize.zst", 0}, {"text_dict.zst", 1}, {"record_dict.zst", 3}, {"big.zst", 0}};
  for (const auto &f : frames) {
    const std::string path = std::string(KZV_ZSTD_DATA_DIR) + "/" + f.name;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), {});
    if (frame.empty()) {
      fprintf(stderr, "seeds_ov_zstd: cannot read %s\n", path.c_str());
      return 1;
    }
    // Whole, then in chunks of 3, 700 and 1400 bytes (the header split, blocks in pieces).
    std::vector<uint8_t> whole = {f.flags, 0}, split = {f.flags, 3, 3, 0, 0xBC, 0x02, 0x78, 0x05};
    whole.insert(whole.end(), frame.begin(), frame.end());
    split.insert(split.end(), frame.begin(), frame.end());
    if (!seed_save(dir, (std::string(f.name) + ".whole").c_str(), whole) ||
        !seed_save(dir, (std::string(f.name) + ".split").c_str(), split)) {
      fprintf(stderr, "seeds_ov_zstd: cannot write the seeds into %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
