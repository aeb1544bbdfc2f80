// Writes the seed inputs of fuzz_ov_zstd into the folder given: each of the zstd tool's frames
// (written at build time) and a small frame of raw blocks, whole, split into small chunks, split
// as the game's reader asks for them, and with the dictionary flags.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

// The chunks the game's reader hands over, as the next source size asks: the frame header, then
// each block header and each block, up to 15 chunks (the rest goes in one call).
std::vector<uint16_t> reader_chunks(const std::vector<uint8_t> &f) {
  std::vector<uint16_t> out;
  if (f.size() < 5) return out;
  const uint8_t d = f[4];
  const size_t fcs[4] = {(size_t)((d & 0x20) ? 1 : 0), 2, 4, 8}, dict[4] = {0, 1, 2, 4};
  size_t at = 5 + ((d & 0x20) ? 0 : 1) + dict[d & 3] + fcs[d >> 6];
  out.push_back((uint16_t)at);
  while (out.size() + 2 <= 15 && at + 3 <= f.size()) {
    const uint32_t h = (uint32_t)f[at] | (uint32_t)f[at + 1] << 8 | (uint32_t)f[at + 2] << 16;
    const size_t body = ((h >> 1) & 3) == 1 ? 1 : h >> 3;  // an RLE block holds one byte
    if (body > 0xffff) break;
    out.push_back(3);
    out.push_back((uint16_t)body);
    at += 3 + body;
    if (h & 1) break;  // the last block
  }
  return out;
}

// A frame of three raw blocks of 16 bytes (48 bytes declared, single segment): the shape the tool
// writes for bytes it cannot compress, small enough that mutations reach every header field.
std::vector<uint8_t> raw_blocks() {
  std::vector<uint8_t> f = {0x28, 0xb5, 0x2f, 0xfd, 0x20, 48};
  for (int b = 0; b < 3; ++b) {
    const uint32_t h = 16u << 3 | (b == 2 ? 1u : 0u);
    f.insert(f.end(), {(uint8_t)h, (uint8_t)(h >> 8), (uint8_t)(h >> 16)});
    for (int i = 0; i < 16; ++i) f.push_back((uint8_t)('a' + b * 16 + i));
  }
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_ov_zstd DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Frame {
    std::string name;
    uint8_t flags;
    std::vector<uint8_t> bytes;
  };
  std::vector<Frame> frames;
  const struct {
    const char *name;
    uint8_t flags;
  } files[] = {{"text.zst", 0}, {"nosize.zst", 0}, {"text_dict.zst", 1}, {"record_dict.zst", 3}, {"big.zst", 0}};
  for (const auto &f : files) {
    const std::string path = std::string(KZV_ZSTD_DATA_DIR) + "/" + f.name;
    std::ifstream in(path, std::ios::binary);
    frames.push_back({f.name, f.flags, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {})});
    if (frames.back().bytes.empty()) {
      fprintf(stderr, "seeds_ov_zstd: cannot read %s\n", path.c_str());
      return 1;
    }
  }
  frames.push_back({"raw_blocks", 0, raw_blocks()});
  for (const Frame &f : frames) {
    // Whole, then in chunks of 3, 700 and 1400 bytes (the header split, blocks in pieces).
    std::vector<uint8_t> whole = {f.flags, 0}, split = {f.flags, 3, 3, 0, 0xBC, 0x02, 0x78, 0x05};
    whole.insert(whole.end(), f.bytes.begin(), f.bytes.end());
    split.insert(split.end(), f.bytes.begin(), f.bytes.end());
    const std::vector<uint16_t> chunks = reader_chunks(f.bytes);
    std::vector<uint8_t> read = {f.flags, (uint8_t)chunks.size()};
    for (uint16_t c : chunks) read.insert(read.end(), {(uint8_t)c, (uint8_t)(c >> 8)});
    read.insert(read.end(), f.bytes.begin(), f.bytes.end());
    if (!seed_save(dir, (f.name + ".whole").c_str(), whole) || !seed_save(dir, (f.name + ".split").c_str(), split) ||
        !seed_save(dir, (f.name + ".read").c_str(), read)) {
      fprintf(stderr, "seeds_ov_zstd: cannot write the seeds into %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
