// Writes the seed packages of fuzz_dpq into the folder given: packages of every shape the
// reader accepts, from the DPQ writer.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tests/title/dpq_writer/dpq_writer.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_dpq DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string text;
  for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + " of the seed\n";
  std::vector<dpqw::File> mixed = {
      {0, "main", std::string(300, 'm')},
      {0, "sdk", text, dpqw::ZSTD},
      {1, "Movie/intro.bin", text + text, dpqw::ZSTD},
      {1, "Movie/outro.bin", "outro"},
      {1, "data/empty", ""},
      {1, "data/z0", "", dpqw::ZSTD},
      {1, "top.txt", "top\n"},
  };
  dpqw::Options two;
  two.extra_titles = 1;
  two.version = 2;
  std::string deep;
  for (int i = 0; i < 63; ++i) deep += "d/";
  std::vector<dpqw::File> frames = {{1, "two", text + text, dpqw::ZSTD, dpqw::zstd_frame(text) + dpqw::zstd_frame(text), true}};
  bool ok = seed_save(dir, "mixed.dpq", dpqw::build(mixed)) && seed_save(dir, "two-titles.dpq", dpqw::build(mixed, two)) &&
            seed_save(dir, "empty.dpq", dpqw::build({})) && seed_save(dir, "deep.dpq", dpqw::build({{1, deep + "leaf", "x"}})) &&
            seed_save(dir, "two-frames.dpq", dpqw::build(frames));
  if (!ok) {
    fprintf(stderr, "seeds_dpq: cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
