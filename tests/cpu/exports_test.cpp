#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cpu/exports.h"
#include "platform/platform.h"

namespace {

const std::set<std::string> kEntryPoints = {"fnprof_hit", "rt_dispatch", "rt_sj_owner", "rt_spin_gate",
                                             "rt_svc", "rt_ticks", "rt_udf"};

// The game code library binds these by their plain names from the program.
TEST(Exports, TheSevenEntryPointsAreExportedByName) {
  for (const std::string &name : kEntryPoints) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
  }
}

// The names of the symbols that an ELF file defines in its dynamic symbol table.
std::vector<std::string> defined_dynamic_symbols(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  if (f.size() < sizeof(Elf64_Ehdr)) return out;
  const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(f.data());
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_shoff + (u64)eh->e_shnum * sizeof(Elf64_Shdr) > f.size())
    return out;
  const auto *sh = reinterpret_cast<const Elf64_Shdr *>(f.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr &str = sh[sh[i].sh_link];
    if (sh[i].sh_offset + sh[i].sh_size > f.size() || str.sh_offset + str.sh_size > f.size()) return out;
    const auto *sym = reinterpret_cast<const Elf64_Sym *>(f.data() + sh[i].sh_offset);
    for (u64 k = 1; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      if (sym[k].st_shndx == SHN_UNDEF || sym[k].st_name >= str.sh_size) continue;
      out.emplace_back(f.data() + str.sh_offset + sym[k].st_name);
    }
  }
  return out;
}

// The linker exports a template instance of the C++ library that the program defines when the
// shared C++ library refers to the same symbol, so both use one copy; those are the C++
// library's own code, not the program's.
bool cxx_library_symbol(const std::string &name) {
  for (const char *p : {"_ZNSt", "_ZNKSt", "_ZSt"})
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

// A sanitizer's run time exports its own interface and the C library functions it intercepts;
// none of those is a name of this program's own code.
bool sanitizer_symbol(const std::string &name) {
#if defined(KZV_ASAN) || defined(KZV_TSAN)
  bool mangled = name.rfind("_Z", 0) == 0;
  bool new_delete = name.rfind("_Zn", 0) == 0 || name.rfind("_Zd", 0) == 0;
  bool ours = false;
  for (const char *p : {"plat_", "cfg_", "ldr_", "kern_", "mem_", "hostfn_", "rt_", "probe_", "svc_", "crash_", "log_"})
    ours = ours || name.rfind(p, 0) == 0;
  return !ours && (!mangled || new_delete) && name != "G" && name != "M";
#else
  (void)name;
  return false;
#endif
}

// Any library loaded at run time (the game code, a graphics driver) can bind to what the program
// exports, so it must export the entry points and nothing of its own beyond them.
TEST(Exports, TheProgramExportsOnlyTheEntryPoints) {
  std::vector<std::string> names = defined_dynamic_symbols(KZV_EXE);
  ASSERT_FALSE(names.empty()) << "no dynamic symbol table read from " << KZV_EXE;
  std::set<std::string> seen;
  for (const std::string &n : names) {
    if (kEntryPoints.count(n)) {
      seen.insert(n);
    } else {
      EXPECT_TRUE(cxx_library_symbol(n) || sanitizer_symbol(n)) << KZV_EXE << " exports " << n;
    }
  }
  EXPECT_EQ(seen, kEntryPoints);
}

TEST(Exports, TicksCountThirtyTwoNanosecondsEach) {
  u64 before = plat_now_ns() / 32;
  u64 t = rt_ticks();
  u64 after = plat_now_ns() / 32;
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
}

}  // namespace
