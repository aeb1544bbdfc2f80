// Game folders damaged in the ways a user's copy gets damaged, each booted by the program: every
// one ends with the runtime's own message naming the file and the cause (exit 70), or with the
// crash report naming the game code library when it faults while loading (exit 71); never with
// a raw signal, the system loader's own exit, or a hang.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/boot/version.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kLimitSeconds = 60;

// The program on a game folder, ended by SIGALRM if it runs past the limit (the alarm survives
// the exec), so a hang shows up as a signal instead of a stuck test.
ChildResult boot_game(const std::string &game, const std::vector<std::string> &args) {
  return run_in_child([&] {
    alarm(kLimitSeconds);
    setenv("KZV_NO_LAUNCHER", "1", 1);
    setenv("KZV_GAME_DIR", game.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(KZV_EXE)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(KZV_EXE, argv.data());
    _exit(127);
  });
}

std::string copy_title(const std::string &name) {
  std::string dir = test_dir("damaged_" + name);
  fs::copy(KZV_TITLE_DIR, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return dir;
}

// The game code library's bytes, to damage in place.
struct Lib {
  std::string path;
  std::vector<char> b;

  explicit Lib(const std::string &dir) : path(dir + "/" RT_GAME_LIBRARY) {
    std::ifstream in(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), {});
  }
  void save() const { std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), (std::streamsize)b.size()); }
  template <class T>
  T *at(u64 off) {
    return reinterpret_cast<T *>(b.data() + off);
  }
  Elf64_Ehdr *eh() { return at<Elf64_Ehdr>(0); }
  Elf64_Phdr *ph(int i) { return at<Elf64_Phdr>(eh()->e_phoff + (u64)i * sizeof(Elf64_Phdr)); }
  u64 file_off(u64 addr) {
    for (int i = 0; i < eh()->e_phnum; ++i) {
      Elf64_Phdr *p = ph(i);
      if (p->p_type == PT_LOAD && addr >= p->p_vaddr && addr < p->p_vaddr + p->p_filesz) {
        return p->p_offset + (addr - p->p_vaddr);
      }
    }
    return 0;
  }
  // The dynamic entry with the tag.
  Elf64_Dyn *dyn(i64 tag) {
    for (int i = 0; i < eh()->e_phnum; ++i) {
      if (ph(i)->p_type != PT_DYNAMIC) continue;
      for (Elf64_Dyn *d = at<Elf64_Dyn>(ph(i)->p_offset); d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == tag) return d;
      }
    }
    return nullptr;
  }
};

void replace_with_fifo(const std::string &path) {
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

struct Case {
  const char *name;
  std::function<void(const std::string &dir)> damage;
  std::vector<std::string> args;
  int code;
  std::vector<std::string> wants;  // parts of the output; "@" stands for the game folder
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string with_dir(std::string s, const std::string &dir) {
  for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size())) s.replace(at, 1, dir);
  return s;
}

const char kDamaged[] = "FATAL: game code: the game code library is damaged or incomplete: reinstall it (@/kzvgame.so: ";
const char kExtract[] = " (extract the game first: tools/extract.py)\n";

std::vector<Case> cases() {
  return {
      {"truncated_library", [](const std::string &d) { fs::resize_file(d + "/kzvgame.so", 12 * 1024); }, {"--boot"}, 70,
       {kDamaged, "lies past the end of the file at 0x3000)\n"}},
      {"library_for_another_machine",
       [](const std::string &d) {
         Lib l(d);
         l.eh()->e_machine ^= 0x10;
         l.save();
       },
       {"--boot"}, 70, {kDamaged, "it is built for machine 46, not x86-64)\n"}},
      {"segment_offset_flipped",
       [](const std::string &d) {
         Lib l(d);
         for (int i = 0; i < l.eh()->e_phnum; ++i) {
           if (l.ph(i)->p_type == PT_LOAD && l.ph(i)->p_filesz) l.ph(i)->p_offset ^= 1ull << 40;
         }
         l.save();
       },
       {"--boot"}, 70, {kDamaged, "inside its segment"}},
      {"relocation_entry_size_flipped",
       [](const std::string &d) {
         Lib l(d);
         l.dyn(DT_RELAENT)->d_un.d_val ^= 8;
         l.save();
       },
       {"--boot"}, 70, {kDamaged, "its relocation entries are 16 bytes, not 24)\n"}},
      {"relative_relocation_type_flipped",
       [](const std::string &d) {
         Lib l(d);
         l.at<Elf64_Rela>(l.file_off(l.dyn(DT_RELA)->d_un.d_ptr))->r_info ^= 2;
         l.save();
       },
       {"--boot"}, 70, {kDamaged, "its relocations entry 0 is counted as relative but is of type 10)\n"}},
      // The checks cannot tell a wrong relocation value: the constructor table then points
      // nowhere, and the library faults in the system loader while it starts.
      {"constructor_relocation_flipped",
       [](const std::string &d) {
         Lib l(d);
         u64 init = l.dyn(DT_INIT_ARRAY)->d_un.d_ptr;
         Elf64_Rela *r = l.at<Elf64_Rela>(l.file_off(l.dyn(DT_RELA)->d_un.d_ptr));
         size_t n = l.dyn(DT_RELASZ)->d_un.d_val / sizeof(Elf64_Rela);
         for (size_t i = 0; i < n; ++i) {
           if (r[i].r_offset == init) r[i].r_addend ^= 1ll << 62;
         }
         l.save();
       },
       {"--boot"}, 71, {"FATAL: access violation (0xc0000005) at host ", "  while loading the game code library @/kzvgame.so\n"}},
      {"library_is_a_pipe", [](const std::string &d) { replace_with_fifo(d + "/kzvgame.so"); }, {"--boot"}, 70,
       {"FATAL: game code: the game code library does not load: @/kzvgame.so: it is a pipe, not a regular file\n"}},
      {"library_missing", [](const std::string &d) { fs::remove(d + "/kzvgame.so"); }, {"--boot"}, 70,
       {"FATAL: game code: the game files are not set up: @/kzvgame.so: it does not exist\n"}},
      {"module_is_a_pipe", [](const std::string &d) { replace_with_fifo(d + "/exefs/main"); }, {"--boot"}, 70,
       {"FATAL: loader: cannot read @/exefs/main: it is a pipe, not a regular file", kExtract}},
      {"description_is_a_pipe", [](const std::string &d) { replace_with_fifo(d + "/exefs/main.xdsc"); }, {"--boot"}, 70,
       {"FATAL: loader: cannot read @/exefs/main.xdsc: it is a pipe, not a regular file", kExtract}},
      {"module_missing", [](const std::string &d) { fs::remove(d + "/exefs/sdk"); }, {"--boot"}, 70,
       {"FATAL: loader: cannot read @/exefs/sdk: it does not exist", kExtract}},
      {"description_missing", [](const std::string &d) { fs::remove(d + "/exefs/main.xdsc"); }, {"--boot"}, 70,
       {"FATAL: loader: cannot read main.xdsc: no exefs folder was found: @/exefs/main.xdsc does not exist", kExtract}},
      {"exefs_is_a_file",
       [](const std::string &d) {
         fs::remove_all(d + "/exefs");
         std::ofstream(d + "/exefs") << "not a folder";
       },
       {"--boot"}, 70,
       {"FATAL: loader: cannot read main.xdsc: no exefs folder was found: @/exefs is a file, not a folder", kExtract}},
      {"exefs_option_empty", [](const std::string &) {}, {"--boot", "--exefs", ""}, 70,
       {"FATAL: boot: --exefs names no folder: its value is empty\n"}},
  };
}

class DamagedGame : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
#if defined(KZV_ASAN)
    GTEST_SKIP() << "the guest address space lies in the address sanitizer's shadow gap";
#endif
  }
};

TEST_P(DamagedGame, EndsWithAMessageNamingTheFile) {
  const Case &c = GetParam();
  std::string dir = copy_title(c.name);
  c.damage(dir);
  ChildResult r = boot_game(dir, c.args);
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_EQ(r.exit_code, c.code) << r.output;
  for (const std::string &want : c.wants) {
    EXPECT_NE(r.output.find(with_dir(want, dir)), std::string::npos) << with_dir(want, dir) << "\n" << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, DamagedGame, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The game folder setting itself pointing at something that is not a game folder.
TEST(DamagedGameFolder, AGameFolderThatIsNoFolderIsNamed) {
#if defined(KZV_ASAN)
  GTEST_SKIP() << "the guest address space lies in the address sanitizer's shadow gap";
#endif
  std::string base = test_dir("damaged_game_dir");
  std::string file = base + "/a-file", missing = base + "/missing", closed = base + "/closed";
  std::ofstream(file) << "not a folder";
  struct Row {
    std::string dir;
    std::string want;
  };
  std::vector<Row> rows = {
      {file, "FATAL: game code: the game files are not set up: the game folder " + file + " is a file, not a folder\n"},
      {missing, "FATAL: game code: the game files are not set up: the game folder " + missing + " does not exist\n"},
  };
  // A folder that cannot be read (the superuser reads every folder).
  if (geteuid() != 0) {
    fs::copy(KZV_TITLE_DIR, closed, fs::copy_options::recursive);
    chmod(closed.c_str(), 0);
    rows.push_back({closed, "FATAL: game code: the game code library does not load: " + closed +
                                "/kzvgame.so: permission denied\n"});
  }
  for (const Row &row : rows) {
    ChildResult r = boot_game(row.dir, {"--boot"});
    EXPECT_EQ(r.exit_code, 70) << row.dir << "\n" << r.output;
    EXPECT_NE(r.output.find(row.want), std::string::npos) << row.want << r.output;
  }
  chmod(closed.c_str(), 0700);
}

// The id file only tells the launcher that the setup ran; the library's own tables decide, and
// the guest address space is laid out for the game code whenever they accept it.
TEST(DamagedGameFolder, AMissingOrStaleIdFileStillBootsAndIsNamed) {
#if defined(KZV_ASAN)
  GTEST_SKIP() << "the guest address space lies in the address sanitizer's shadow gap";
#endif
  struct Row {
    const char *name;
    const char *id;  // null: no id file
    const char *why;
  };
  const Row rows[] = {
      {"no_id", nullptr, "it does not exist"},
      {"stale_id", "0123456789abcdef\n", "does not hold this runtime's build tag " RT_BUILD_TAG},
  };
  for (const Row &row : rows) {
    std::string dir = copy_title(row.name);
    fs::remove(dir + "/" RT_GAME_ID_FILE);
    if (row.id) std::ofstream(dir + "/" RT_GAME_ID_FILE) << row.id;
    std::string note = "game code: " + dir + "/" RT_GAME_ID_FILE ": " + row.why +
                       "; the game code library's tables are for this runtime, so it is used\n";
    ChildResult boot = boot_game(dir, {"--boot"});
    EXPECT_EQ(boot.exit_code, 0) << row.name << "\n" << boot.output;
    EXPECT_NE(boot.output.find("boot: passed"), std::string::npos) << boot.output;
    EXPECT_NE(boot.output.find(note), std::string::npos) << note << boot.output;
    ChildResult self = boot_game(dir, {"--selftest"});
    EXPECT_EQ(self.exit_code, 0) << row.name << "\n" << self.output;
    EXPECT_NE(self.output.find("selftest: passed (0 failures)"), std::string::npos) << self.output;
    EXPECT_EQ(self.output.find("reserved module window"), std::string::npos) << self.output;
  }
}

}  // namespace
