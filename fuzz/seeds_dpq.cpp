// Writes the seed packages of fuzz_dpq into the folder given: packages of every shape the
// reader accepts, and some at and past the bounds of its walk, from the DPQ writer.
#include <cstdio>
#include <cstring>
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
  // At the walk's bounds: a name of 255 bytes in a path of 4095; files deep in long folders whose
  // paths together come near (200 files) and past (400 files) what a table of contents of their
  // size may name; one file record listed twice, and two records of one path.
  std::string at_bounds;
  for (int i = 0; i < 15; ++i) at_bounds += std::string(255, 'd') + "/";
  std::string long_folders = at_bounds;
  at_bounds += std::string(255, 'n');
  std::vector<dpqw::File> near, past;
  for (int i = 0; i < 400; ++i) (i < 200 ? near : past).push_back({1, long_folders + "f" + std::to_string(1000 + i), "x"});
  past.insert(past.end(), near.begin(), near.end());
  auto get32 = [](const std::vector<uint8_t> &b, uint64_t at) {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
  };
  dpqw::Layout l;
  std::vector<uint8_t> twice = dpqw::build({{1, "a", "1"}, {1, "b", "2"}}, {}, &l);
  uint64_t kids = l.children + 4ull * get32(twice, l.dirs + 24ull * l.dir.at("romfs") + 8);
  memcpy(&twice[kids + 4], &twice[kids], 4);  // b's entry names a's record
  std::vector<uint8_t> same = dpqw::build({{1, "a", "1"}, {1, "b", "2"}}, {}, &l);
  same[l.pool + get32(same, l.files + 80ull * l.file[1])] = 'a';  // b is named a
  ok = ok && seed_save(dir, "bounds.dpq", dpqw::build({{1, at_bounds, "x"}})) &&
       seed_save(dir, "paths-near.dpq", dpqw::build(near)) && seed_save(dir, "paths-past.dpq", dpqw::build(past)) &&
       seed_save(dir, "file-twice.dpq", twice) && seed_save(dir, "same-path.dpq", same);
  if (!ok) {
    fprintf(stderr, "seeds_dpq: cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
