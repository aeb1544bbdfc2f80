// kzvdpq: packs an exefs and a romfs folder into a DPQ package.
//   kzvdpq --out FILE [--title HEX] [--version N] [--exefs DIR] [--romfs DIR] [--zstd TEXT]...
// A file is stored as one zstd frame when its path inside its part contains one of the --zstd
// texts ("" matches every file), raw otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/title/dpq_writer/dpq_writer.h"

int main(int argc, char **argv) {
  std::string out, exefs, romfs;
  std::vector<std::string> zstd;
  dpqw::Options opt;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      fprintf(stderr, "kzvdpq: %s needs a value\n", a);
      return 2;
    }
    ++i;
    if (strcmp(a, "--out") == 0) {
      out = v;
    } else if (strcmp(a, "--title") == 0) {
      opt.title = strtoull(v, nullptr, 16);
    } else if (strcmp(a, "--version") == 0) {
      opt.version = (uint32_t)strtoul(v, nullptr, 10);
    } else if (strcmp(a, "--exefs") == 0) {
      exefs = v;
    } else if (strcmp(a, "--romfs") == 0) {
      romfs = v;
    } else if (strcmp(a, "--zstd") == 0) {
      zstd.push_back(v);
    } else {
      fprintf(stderr, "kzvdpq: unknown argument %s\n", a);
      return 2;
    }
  }
  if (out.empty()) {
    fprintf(stderr, "usage: kzvdpq --out FILE [--title HEX] [--version N] [--exefs DIR] [--romfs DIR] [--zstd TEXT]...\n");
    return 2;
  }
  std::vector<dpqw::File> files;
  if (!dpqw::read_folders(exefs, romfs, zstd, &files)) {
    fprintf(stderr, "kzvdpq: cannot read the folders %s and %s\n", exefs.c_str(), romfs.c_str());
    return 1;
  }
  std::vector<uint8_t> pkg = dpqw::build(files, opt);
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write((const char *)pkg.data(), (std::streamsize)pkg.size());
  f.close();
  if (!f) {
    fprintf(stderr, "kzvdpq: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("kzvdpq: %s: %zu files, %zu bytes\n", out.c_str(), files.size(), pkg.size());
  return 0;
}
