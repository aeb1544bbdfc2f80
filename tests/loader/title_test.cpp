// The test title as the program sees it, and titles broken on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "core/boot/ldr_int.h"
#include "core/boot/version.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "tests/support/child.h"

namespace {

ChildResult run_game(const std::string &dir, const char *mode = "--probe-loader") {
  return run_kzv({mode}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + dir});
}

TEST(Title, TheLoaderProbePassesOnTheTitle) {
  ChildResult r = run_game(KZV_TITLE_DIR);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("probe-loader: passed (0 failures)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("no reference numbers for game version 1.8.0"), std::string::npos);
  EXPECT_EQ(r.output.find("KZV 1.0.0's"), std::string::npos);
}

TEST(Title, AModuleThatDiffersFromTheGameCodeIsRefused) {
  ChildResult r = run_game(KZV_TITLE_BROKEN_DIR "/sha");
  EXPECT_EQ(r.exit_code, 70) << r.output;
  std::regex both("FATAL: loader: main has SHA-256 [0-9a-f]{64}, expected [0-9a-f]{64}\n");
  EXPECT_TRUE(std::regex_search(r.output, both)) << r.output;
}

TEST(Title, OverlappingModulesAreRefused) {
  ChildResult r = run_game(KZV_TITLE_BROKEN_DIR "/overlap");
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("FATAL: loader: subsdk0 at 0x7000010000+0x3000 overlaps main at 0x7000000000+"),
            std::string::npos)
      << r.output;
}

TEST(Title, TheGameCodeLibraryMustBeThere) {
  std::string garbage = test_dir("title_garbage");
  std::ofstream(garbage + "/" RT_GAME_LIBRARY) << "not a shared object";
  struct Case {
    std::string dir;
    const char *reason;
  };
  const Case cases[] = {
      {test_dir("title_empty"), "the game files are not set up"},
      {garbage, "the game code library does not load"},
      {KZV_TITLE_BROKEN_DIR "/notables", "the game code library has no tables"},
  };
  for (const Case &c : cases) {
    ChildResult r = run_game(c.dir);
    EXPECT_EQ(r.exit_code, 70) << c.dir << ": " << r.output;
    EXPECT_NE(r.output.find(std::string("FATAL: game code: ") + c.reason + "\n"), std::string::npos) << r.output;
  }
}

// The title's modules loaded in a child, and its guest code run: every module's DT_INIT runs its
// whole init array once and leaves the constructor flag at 2, and main's import of the system
// tick reaches the SDK's guest function through the lifted PLT stub.
TEST(Title, TheTitlesConstructorsAndImportsRun) {
  ChildResult r = run_in_child([] {
    setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
    mem_init();
    ldr_load(KZV_TITLE_DIR "/exefs");
    hostfn_seal();
    Cpu *c = static_cast<Cpu *>(aligned_alloc(64, 1024));
    memset(c, 0, 1024);
    c->sp = reinterpret_cast<u64>(mem_kernel_alloc(64 * 1024, 16)) + 64 * 1024;
    c->excl_addr = ~0ull;
    const RtVersion *v = rt_version();
    for (const RtInitCount &row : v->inits) {
      if (!row.name) continue;
      const RtLoaded *m = nullptr;
      for (int i = 0; i < ldr_count(); ++i) {
        if (strcmp(ldr_module(i)->name, row.name) == 0) m = ldr_module(i);
      }
      if (!m || !m->ctor_flag) {
        printf("%s: not loaded or no constructor flag\n", row.name);
        continue;
      }
      rt_call(c, m->init, 0);
      rt_call(c, m->init, 0);  // a second run does nothing
      printf("%s flag %u entries %llu\n", row.name, *reinterpret_cast<const u32 *>(m->ctor_flag),
             (unsigned long long)(m->init_array_size / 8));
    }
    // The plain constructors count their runs.
    for (const char *n : {"kzt_main_ctor_runs", "kzt_subsdk1_ctor_runs", "kzt_sdk_ctor_runs"}) {
      u64 at = ldr_symbol(n);
      printf("%s %u\n", n, at ? *reinterpret_cast<const u32 *>(at) : 0);
    }
    u64 stub = ldr_plt_stub("main", "_ZN2vz2os13GetSystemTickEv");
    u64 t1 = rt_call(c, stub, 0), t2 = rt_call(c, stub, 0);
    printf("ticks %s\n", t1 && t2 >= t1 ? "advance" : "stand still");
    printf("start %s\n", ldr_symbol("_ZN2vz4init5StartEmmPFvvES2_S2_") ? "exported" : "missing");
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char *want : {"main flag 2 entries 2960\n", "subsdk0 flag 2 entries 0\n", "subsdk1 flag 2 entries 4\n",
                           "sdk flag 2 entries 88\n", "kzt_main_ctor_runs 2958\n", "kzt_subsdk1_ctor_runs 4\n",
                           "kzt_sdk_ctor_runs 88\n", "ticks advance\n", "start exported\n"}) {
    EXPECT_NE(r.output.find(want), std::string::npos) << want << r.output;
  }
}

}  // namespace
