// The check of a library file before the system loader gets it, on the test title's game code
// library damaged in every table the loader follows.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/sys/posix_elf_int.h"
#include "tests/support/child.h"

namespace {

const char kLibrary[] = KZV_TITLE_DIR "/kzvgame.so";

// A file that cannot be opened gives an empty vector rather than an error, so the tests check for
// emptiness before they touch any header.
std::vector<u8> title_library() {
  std::ifstream in(kLibrary, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// The library's bytes with their structures at hand.
struct Elf {
  std::vector<u8> b;
  // Gives a typed view into b without a bounds check. The pointer is for changing bytes in place
  // and goes stale if b is resized.
  template <class T>
  T *at(u64 off) {
    return reinterpret_cast<T *>(b.data() + off);
  }
  Elf64_Ehdr *eh() { return at<Elf64_Ehdr>(0); }
  Elf64_Phdr *ph(int i) { return at<Elf64_Phdr>(eh()->e_phoff + (u64)i * sizeof(Elf64_Phdr)); }
  // Returns the first header of the type, or null when there is none. The callers below
  // dereference the result at once, so they count on the undamaged library having loadable and
  // dynamic segments.
  Elf64_Phdr *ph_of(u32 type) {
    for (int i = 0; i < eh()->e_phnum; ++i) {
      if (ph(i)->p_type == type) return ph(i);
    }
    return nullptr;
  }
  // Turns an address from the loaded image into a file offset. It compares with p_filesz, not
  // p_memsz, because the zero-filled tail of a segment has no bytes in the file. With p_vaddr
  // 0x2000 and p_offset 0x1000, address 0x2010 gives 0x1010. An address in no segment records a
  // failure and gives 0, the start of the file.
  u64 off(u64 addr) {
    for (int i = 0; i < eh()->e_phnum; ++i) {
      Elf64_Phdr *p = ph(i);
      if (p->p_type == PT_LOAD && addr >= p->p_vaddr && addr < p->p_vaddr + p->p_filesz) return p->p_offset + addr - p->p_vaddr;
    }
    ADD_FAILURE() << "no segment holds " << addr;
    return 0;
  }
  // Finds the first entry with the tag by walking up to DT_NULL, so it needs a dynamic section
  // that still has its end mark. A missing tag records a failure and hands back a static dummy
  // entry, so that the caller still has something to write through.
  Elf64_Dyn *dyn(i64 tag) {
    for (Elf64_Dyn *d = at<Elf64_Dyn>(ph_of(PT_DYNAMIC)->p_offset); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == tag) return d;
    }
    ADD_FAILURE() << "no dynamic entry " << tag;
    static Elf64_Dyn none;
    return &none;
  }
  // The dynamic entry holds an address, not a file offset, which is why it goes through off()
  // first.
  template <class T>
  T *table(i64 tag) {
    return at<T>(off(dyn(tag)->d_un.d_ptr));
  }
  Elf64_Rela *rela(size_t i) { return table<Elf64_Rela>(DT_RELA) + i; }
  const char *problem(char *why, size_t n) { return posix_elf_problem(b.data(), b.size(), why, n); }
};

TEST(LibCheck, TheTitleLibraryPasses) {
  Elf e{title_library()};
  ASSERT_GT(e.b.size(), 4096u);
  char why[256];
  EXPECT_EQ(e.problem(why, sizeof why), nullptr) << why;
}

// The section headers sit at the end of the file: every cut leaves some table outside it.
TEST(LibCheck, EveryTruncationIsRefused) {
  std::vector<u8> whole = title_library();
  ASSERT_FALSE(whole.empty());
  // 63 and 64 lie on either side of the size of a 64-bit ELF header, and the last cut drops a
  // single byte.
  std::vector<size_t> cuts = {0, 1, 63, 64, 100, 4096, 12288, whole.size() / 2, whole.size() - 1};
  for (size_t cut = 0x4000; cut < whole.size(); cut += 0x1000) cuts.push_back(cut);
  for (size_t cut : cuts) {
    char why[256];
    const char *p = posix_elf_problem(whole.data(), cut, why, sizeof why);
    EXPECT_NE(p, nullptr) << "cut at " << cut;
  }
}

// The change is made in place on a fresh copy. The reason is matched as a substring, so a row may
// quote just the part that tells its check from the others.
struct Damage {
  const char *name;
  std::function<void(Elf &)> apply;
  const char *why;  // a part of the reason
};

TEST(LibCheck, DamagedTablesAreRefusedWithTheirReason) {
  // Each row has to get past the checks that come before the one it names. Numbers in the reasons
  // come from the damage: EM_AARCH64 is 183, ET_EXEC is 2 and DT_REL is 17. The row on
  // DT_RELACOUNT stores the table's size in bytes as a count of 24-byte entries, which is 24 times
  // too many.
  const Damage rows[] = {
      {"magic", [](Elf &e) { e.b[1] = 'X'; }, "it does not begin with an ELF header"},
      {"32-bit class", [](Elf &e) { e.eh()->e_ident[EI_CLASS] = ELFCLASS32; }, "not a 64-bit little-endian ELF file"},
      {"big-endian", [](Elf &e) { e.eh()->e_ident[EI_DATA] = ELFDATA2MSB; }, "not a 64-bit little-endian ELF file"},
      {"machine", [](Elf &e) { e.eh()->e_machine = EM_AARCH64; }, "built for machine 183, not x86-64"},
      {"executable", [](Elf &e) { e.eh()->e_type = ET_EXEC; }, "not a shared library (ELF type 2)"},
      {"program header size", [](Elf &e) { e.eh()->e_phentsize = 48; }, "program header table is malformed"},
      {"no program headers", [](Elf &e) { e.eh()->e_phnum = 0; }, "program header table is malformed"},
      {"program headers far out", [](Elf &e) { e.eh()->e_phoff = ~0ull - 8; }, "program header table"},
      {"section headers far out", [](Elf &e) { e.eh()->e_shoff += 1ull << 33; }, "section header table"},
      {"segment past the end",
       [](Elf &e) {
         Elf64_Phdr *p = e.ph_of(PT_LOAD);
         // Both sizes grow together; raising p_filesz alone could trip the rule that a segment
         // holds no more in the file than in memory.
         p->p_filesz = p->p_memsz = e.b.size() + 1;
       },
       "inside its segment"},
      {"segment larger in the file",
       [](Elf &e) { e.ph_of(PT_LOAD)->p_memsz = 1; }, "holds more bytes in the file than in memory"},
      {"no dynamic section", [](Elf &e) { e.ph_of(PT_DYNAMIC)->p_type = PT_NULL; }, "0 dynamic sections"},
      {"dynamic section without end",
       [](Elf &e) {
         // The loop has no bound of its own: it stops at the first DT_NULL, which it turns into an
         // ordinary tag.
         for (Elf64_Dyn *d = e.at<Elf64_Dyn>(e.ph_of(PT_DYNAMIC)->p_offset);; ++d) {
           if (d->d_tag == DT_NULL) {
             d->d_tag = DT_DEBUG;
             break;
           }
         }
       },
       "dynamic section has no end"},
      {"REL kind of PLT relocations", [](Elf &e) { e.dyn(DT_PLTREL)->d_un.d_val = DT_REL; }, "PLT relocations are of kind 17"},
      {"relocation entry size", [](Elf &e) { e.dyn(DT_RELAENT)->d_un.d_val = 16; }, "relocation entries are 16 bytes"},
      {"string table size", [](Elf &e) { e.dyn(DT_STRSZ)->d_un.d_val = 1ull << 40; }, "string table lies outside"},
      {"no symbol table", [](Elf &e) { e.dyn(DT_SYMTAB)->d_tag = DT_DEBUG; }, "lacks its symbol or string table"},
      {"GNU hash filter", [](Elf &e) { e.table<u32>(DT_GNU_HASH)[2] = 3; }, "GNU symbol hash table has 3 filter words"},
      {"GNU hash bucket below the first hashed symbol",
       [](Elf &e) {
         // The table starts with four words: bucket count, first hashed symbol, number of filter
         // words and shift. The filter words are 64 bits wide, two u32 each, so the buckets begin
         // at 4 + 2 * h[2], which is h[6] for one filter word.
         u32 *h = e.table<u32>(DT_GNU_HASH);
         h[4 + 2 * h[2]] = h[1] - 1;  // the first bucket
         // Bucket value 0 means an empty bucket, so a first hashed symbol of 1 would give no
         // damage and 0 would wrap round. In those cases the first hashed symbol becomes 2 and the
         // bucket 1.
         if (h[1] < 2) h[1] = 2, h[4 + 2 * h[2]] = 1;
       },
       "below its first hashed one"},
      {"symbol name", [](Elf &e) { e.table<Elf64_Sym>(DT_SYMTAB)[1].st_name = 1u << 30; }, "name outside its string table"},
      {"more relative relocations than relocations",
       [](Elf &e) { e.dyn(DT_RELACOUNT)->d_un.d_val = e.dyn(DT_RELASZ)->d_un.d_val; }, "more relative relocations"},
      {"relative relocation of another type", [](Elf &e) { e.rela(0)->r_info = ELF64_R_INFO(0, R_X86_64_64); },
       "entry 0 is counted as relative but is of type 1"},
      {"relocation into code",
       [](Elf &e) {
         Elf64_Rela *r = e.rela(0);
         for (int i = 0; i < e.eh()->e_phnum; ++i) {
           // Only the target changes, so the entry still counts as a relative relocation. Without
           // a break, the last executable segment is the one used.
           if (e.ph(i)->p_type == PT_LOAD && (e.ph(i)->p_flags & PF_X)) r->r_offset = e.ph(i)->p_vaddr;
         }
       },
       "outside its writable segments"},
      {"relocation of a symbol it does not have",
       [](Elf &e) {
         Elf64_Rela *r = e.table<Elf64_Rela>(DT_JMPREL);
         // Keeps the relocation type and swaps only the symbol index, so that the index alone is
         // what gets refused.
         r->r_info = ELF64_R_INFO(100000, ELF64_R_TYPE(r->r_info));
       },
       "names symbol 100000"},
      {"symbol version it does not define", [](Elf &e) { e.table<u16>(DT_VERSYM)[1] = 0x7000; }, "which it does not define"},
      {"needed version of a library it does not need",
       [](Elf &e) { e.table<Elf64_Verneed>(DT_VERNEED)->vn_file = (u32)e.dyn(DT_SONAME)->d_un.d_val; },
       "name kzvgame.so, which it does not need"},
      {"needed-version record of version 2", [](Elf &e) { e.table<Elf64_Verneed>(DT_VERNEED)->vn_version = 2; },
       "needed-version records are of version 2"},
      {"constructor table outside", [](Elf &e) { e.dyn(DT_INIT_ARRAY)->d_un.d_ptr = 1ull << 40; }, "constructor table"},
  };
  for (const Damage &row : rows) {
    // Reading the library anew for every row keeps one row's damage out of the next.
    Elf e{title_library()};
    ASSERT_FALSE(e.b.empty());
    row.apply(e);
    char why[256] = "";
    const char *p = e.problem(why, sizeof why);
    // This must be an assertion that stops the test, since the next line builds a string from p.
    ASSERT_NE(p, nullptr) << row.name;
    EXPECT_NE(std::string(p).find(row.why), std::string::npos) << row.name << ": " << p;
  }
}

TEST(LibCheck, FilesAreCheckedWithoutLoadingThem) {
  std::string d = test_dir("lib-check");
  std::vector<u8> whole = title_library();
  // 12288 is 0x3000, the end of file that the last row expects in its reason. The temporary stream
  // closes at the end of the statement, so the bytes are on file before the check.
  std::ofstream(d + "/cut.so", std::ios::binary).write(reinterpret_cast<const char *>(whole.data()), 12288);
  std::ofstream(d + "/empty.so");
  // A plain blocking open of a pipe for reading would wait for a writer, so a check that opened it
  // that way would hang here.
  ASSERT_EQ(mkfifo((d + "/pipe.so").c_str(), 0600), 0);
  struct Row {
    std::string path;
    int result;
    const char *why;
  };
  // The third row uses a regular file as if it were a folder, and that too has to count as
  // missing.
  const Row rows[] = {
      {kLibrary, PLAT_LIB_OK, ""},
      {d + "/missing.so", PLAT_LIB_MISSING, "it does not exist"},
      {d + "/cut.so/below", PLAT_LIB_MISSING, "it does not exist"},
      {d, PLAT_LIB_UNREADABLE, "it is a folder"},
      {d + "/pipe.so", PLAT_LIB_UNREADABLE, "it is a pipe, not a regular file"},
      {d + "/empty.so", PLAT_LIB_DAMAGED, "it is empty"},
      {d + "/cut.so", PLAT_LIB_DAMAGED, "lies past the end of the file at 0x3000"},
  };
  for (const Row &row : rows) {
    // The buffer starts non-empty so that a passing check is seen to clear it.
    char why[256] = "x";
    EXPECT_EQ(plat_lib_check(row.path.c_str(), why, sizeof why), row.result) << row.path << ": " << why;
    EXPECT_NE(std::string(why).find(row.why), std::string::npos) << row.path << ": " << why;
    // Searching for an empty string succeeds in any text, so the row that passes needs this exact
    // comparison.
    if (!row.why[0]) EXPECT_STREQ(why, "");
  }
}

TEST(LibCheck, AFailedLoadKeepsTheLoadersReason) {
  std::string d = test_dir("lib-open");
  std::ofstream(d + "/text.so") << "not a library";
  EXPECT_EQ(plat_lib_open((d + "/text.so").c_str()), nullptr);
  EXPECT_NE(std::string(plat_lib_error()).find(d + "/text.so"), std::string::npos) << plat_lib_error();
  EXPECT_EQ(plat_lib_open("kzv-no-such-library.so"), nullptr);
  EXPECT_STRNE(plat_lib_error(), "");
}

}  // namespace
