// Writes the seed inputs of fuzz_xem into a folder. An input is one XEM module or several
// written back to back (load order), which fuzz_xem links as one set. The seeds are:
//   title_<module>       the test title's modules, as its exefs folder holds them
//   title_all            the four of them as one set, so that imports resolve and link
//   title_tables_<module>, title_tables_all   the same with only the text compressed where
//                        that keeps a module under 64 KiB: read-only data and data (where the
//                        tables lie) stored, so that mutations reach them
//   small_*              small modules of every shape the reader knows: either or both symbol
//                        hashes, every relocation kind in DT_RELA, DT_JMPREL or DT_RELR,
//                        DT_INIT with the constructor-flag pattern, init arrays, PLT stubs,
//                        compressed or stored segments
//   pair_*               a small module whose imports a second module defines
#include <cstdio>
#include <string>
#include <vector>

#include "tests/title/gen/title_desc.h"
#include "tests/title/xem_writer/xem_builder.h"

using namespace xemw;

namespace {

std::string folder;
int written;

bool put(const std::string &name, const std::vector<std::vector<u8>> &modules) {
  std::string path = folder + "/" + name;
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "seeds_xem: cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = true;
  for (const std::vector<u8> &m : modules) ok = ok && fwrite(m.data(), 1, m.size(), out) == m.size();
  ok = fclose(out) == 0 && ok;
  if (!ok) fprintf(stderr, "seeds_xem: cannot write %s\n", path.c_str());
  ++written;
  return ok;
}

// The title's modules, with their own compression or with only the text compressed.
bool title_seeds(bool tables) {
  Title t;
  desc_title(t);
  std::string prefix = tables ? "title_tables_" : "title_";
  std::vector<std::vector<u8>> all;
  for (TitleModule *m : t.modules()) {
    std::vector<u8> file = m->b.write().file;
    bool own = true;
    if (tables) {
      // Only where that keeps the file small: the main module's pinned places are far apart.
      m->b.options().compress[RODATA] = false;
      m->b.options().compress[DATA] = false;
      std::vector<u8> stored = m->b.write().file;
      own = stored.size() <= (64u << 10);
      if (own) file = std::move(stored);
    }
    if (own && !put(prefix + m->name(), {file})) return false;
    all.push_back(std::move(file));
  }
  return put(prefix + "all", all);
}

struct Shape {
  int hash;
  bool compress;
  bool pack;  // relative relocations in DT_RELR, else in DT_RELA
  bool init;  // DT_INIT with the constructor-flag pattern
  bool strong_import;
};

std::string shape_name(const Shape &s) {
  std::string n = s.hash == HASH_SYSV ? "sysv" : s.hash == HASH_GNU ? "gnu" : "both";
  n += s.compress ? "_lz4" : "_raw";
  n += s.pack ? "_relr" : "_rela";
  if (s.init) n += "_init";
  if (s.strong_import) n += "_strong";
  return n;
}

// A small module with one relocation of every kind, PLT stubs, constructors and the entry point,
// so that the identity check has references to compare.
std::vector<u8> small_module(const Shape &s, const std::string &name) {
  Builder b(name);
  b.options().hash = s.hash;
  for (bool &c : b.options().compress) c = s.compress;
  b.options().pack_relative = s.pack;
  Ref f = b.plain_function("f", "");
  b.define("f", f, TYPE_FUNC, 16);
  b.define("g", b.plain_function("g", "", 8), TYPE_FUNC, 32, BIND_WEAK);
  b.define("h", b.plain_function("h", ""), TYPE_FUNC, 16, BIND_GLOBAL, VIS_HIDDEN);
  b.define("vzMain", b.plain_function("vz_main", "", 6), TYPE_FUNC, 24);
  b.define("obj", b.zeros(DATA, 16), TYPE_OBJECT, 16);
  if (s.strong_import) b.import("imported");
  b.import("weak_imported", true);
  if (s.strong_import) b.plt("imported");
  b.plt("f");
  b.plt("weak_imported");
  b.reloc(b.zeros(DATA, 8), RELOC_ABS64, "g", 8);
  b.reloc(b.zeros(DATA, 8), RELOC_ABS64, "vzMain");
  b.reloc(b.zeros(DATA, 8), RELOC_GLOB_DAT, "vzMain");
  b.reloc(b.zeros(DATA, 8), RELOC_GLOB_DAT, "weak_imported", 16);
  b.reloc(b.zeros(DATA, 8), RELOC_GLOB_DAT, "obj");
  for (int i = 0; i < 5; ++i) b.relative(b.zeros(DATA, 8), f.at(4 * i));
  // A gap of more than one RELR bitmap between two relative relocations.
  b.zeros(DATA, 0x400);
  b.relative(b.zeros(DATA, 8), f);
  if (s.init) {
    Ref flag = b.zeros(DATA, 4, 4);
    Ref init = b.function(Builder::ctor_init_code(), "init", "");
    b.ctor_init_fixups(init, flag);
    b.set_init(init);
  }
  Ref arr = b.zeros(DATA, 16);
  b.relative(arr, f);
  b.relative(arr.at(8), f);
  b.set_init_array(arr, 16);
  b.zeros(BSS, 64);
  return b.write().file;
}

// A module that defines what small_module imports.
std::vector<u8> provider(int hash) {
  Builder b("provider");
  b.options().hash = hash;
  for (bool &c : b.options().compress) c = false;
  b.define("imported", b.plain_function("imported", ""), TYPE_FUNC, 16);
  b.define("weak_imported", b.zeros(DATA, 8), TYPE_OBJECT, 8);
  b.define("f", b.plain_function("f", ""), TYPE_FUNC, 16);
  b.import("g", true);
  b.reloc(b.zeros(DATA, 8), RELOC_ABS64, "g");
  return b.write().file;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_xem FOLDER\n");
    return 2;
  }
  folder = argv[1];
  if (!title_seeds(false) || !title_seeds(true)) return 1;
  for (int hash : {HASH_SYSV, HASH_GNU, HASH_BOTH}) {
    for (bool compress : {false, true}) {
      for (bool pack : {false, true}) {
        for (bool init : {false, true}) {
          Shape s{hash, compress, pack, init, false};
          if (!put("small_" + shape_name(s), {small_module(s, "seed")})) return 1;
        }
      }
    }
    Shape s{hash, false, true, true, true};
    if (!put("small_" + shape_name(s), {small_module(s, "seed")})) return 1;
    if (!put("pair_" + shape_name(s), {small_module(s, "seed"), provider(hash)})) return 1;
  }
  printf("seeds_xem: %d seeds in %s\n", written, folder.c_str());
  return 0;
}
