// Writes the seed packages of fuzz_zj into the folder given: packages of the shapes the reader
// accepts, from the reader tests' package builder.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "sdk/fs/zjformat/zj_int.h"
#include "tests/zj/zj_builder.h"

using namespace zjtest;

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_zj DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = seed_save(dir, "default", Builder().build().bytes);
  Builder empty;
  empty.roots[0] = {FileSpec{"empty", {}}};
  ok = ok && seed_save(dir, "no_blocks", empty.build().bytes);
  Package r = Builder::rich().build();
  ok = ok && seed_save(dir, "rich", r.bytes);
  // Two generations: the newer slot is checked with the tail digests.
  zj::detail::put64(r.slot(1) + 216, 2);
  r.reseal_slot(1);
  ok = ok && seed_save(dir, "rich_two_generations", r.bytes);
  Package p = Builder().build();
  zj::detail::put64(p.slot(1) + 216, 2);
  p.slot(1)[120] ^= 1;  // the newer slot's Catalog digest is wrong: the older one opens
  p.reseal_slot(1);
  ok = ok && seed_save(dir, "fallback", p.bytes);
  if (!ok) {
    fprintf(stderr, "seeds_zj: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
