// Writes seed modules for fuzz_xem into a folder: small modules of every shape the reader
// knows (uncompressed and compressed segments, either symbol hash, all relocation tables, PLT
// stubs, constructors), so that mutations reach the dynamic section instead of stopping at LZ4.
#include <cstdio>
#include <string>

#include "tests/title/xem_writer/xem_builder.h"

using namespace xemw;

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_xem FOLDER\n");
    return 2;
  }
  int n = 0;
  for (int hash : {HASH_SYSV, HASH_GNU, HASH_BOTH}) {
    for (bool compress : {false, true}) {
      for (bool pack : {false, true}) {
        Builder b("seed");
        b.options().hash = hash;
        for (bool &c : b.options().compress) c = compress;
        b.options().pack_relative = pack;
        Ref f = b.plain_function("f", "");
        b.define("f", f, TYPE_FUNC, 16);
        b.define("g", b.plain_function("g", "", 8), TYPE_FUNC, 32, BIND_WEAK);
        b.define("h", b.plain_function("h", ""), TYPE_FUNC, 16, BIND_GLOBAL, VIS_HIDDEN);
        b.import("imported");
        b.import("weak_imported", true);
        b.plt("imported");
        b.plt("f");
        Ref p = b.zeros(DATA, 8);
        b.reloc(p, RELOC_ABS64, "g", 8);
        b.reloc(b.zeros(DATA, 8), RELOC_GLOB_DAT, "weak_imported");
        for (int i = 0; i < 5; ++i) b.relative(b.zeros(DATA, 8), f.at(4 * i));
        Ref flag = b.zeros(DATA, 4, 4);
        Ref init = b.function(Builder::ctor_init_code(), "init", "");
        b.ctor_init_fixups(init, flag);
        b.set_init(init);
        Ref arr = b.zeros(DATA, 16);
        b.relative(arr, f);
        b.relative(arr.at(8), f);
        b.set_init_array(arr, 16);
        b.zeros(BSS, 64);
        Output o = b.write();
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
        FILE *out = fopen(path.c_str(), "wb");
        if (!out) return 1;
        fwrite(o.file.data(), 1, o.file.size(), out);
        fclose(out);
      }
    }
  }
  return 0;
}
