// The test title as the program sees it, and titles broken on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "core/boot/ldr_int.h"
#include "core/boot/version.h"
#include "core/memory/memory.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "tests/support/child.h"

namespace {

// The title's modules live at fixed guest addresses, which the address sanitizer keeps for its
// shadow gap: those runs cannot reserve the guest address space.
class Title : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so no test of this class touches guest
  // addresses in those builds.
  void SetUp() override {
#if defined(KZV_ASAN)
    GTEST_SKIP() << "the guest address space lies in the address sanitizer's shadow gap";
#endif
  }
};

// Runs the whole program in one mode; it finds the game directory through the environment, so a
// test can point it at a broken title.
ChildResult run_game(const std::string &dir, const char *mode = "--probe-loader") {
  return run_kzv({mode}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + dir});
}

TEST_F(Title, TheLoaderProbePassesOnTheTitle) {
  ChildResult r = run_game(KZV_TITLE_DIR);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("probe-loader: passed (0 failures)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("no reference numbers for game version 1.8.0"), std::string::npos);
  EXPECT_EQ(r.output.find("KZV 1.0.0's"), std::string::npos);
}

TEST_F(Title, AModuleThatDiffersFromTheGameCodeIsRefused) {
  ChildResult r = run_game(KZV_TITLE_BROKEN_DIR "/sha");
  EXPECT_EQ(r.exit_code, 70) << r.output;
  // Only the shape of the two digests is checked, 64 hex digits each, so the test does not depend
  // on how the title was built.
  std::regex both("FATAL: loader: main has SHA-256 [0-9a-f]{64}, expected [0-9a-f]{64}\n");
  EXPECT_TRUE(std::regex_search(r.output, both)) << r.output;
}

TEST_F(Title, OverlappingModulesAreRefused) {
  ChildResult r = run_game(KZV_TITLE_BROKEN_DIR "/overlap");
  EXPECT_EQ(r.exit_code, 70) << r.output;
  // subsdk0 starts 0x10000 bytes after main's base, so main must be longer than that. Its size is
  // left open in the expected text.
  EXPECT_NE(r.output.find("FATAL: loader: subsdk0 at 0x7000010000+0x3000 overlaps main at 0x7000000000+"),
            std::string::npos)
      << r.output;
}

TEST_F(Title, OverlappingModulesCannotBeDispatchedTo) {
  ChildResult r = run_game(KZV_TITLE_BROKEN_DIR "/overlap", "--selftest");
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("FATAL: dispatch: modules main and subsdk0 overlap\n"), std::string::npos) << r.output;
}

TEST_F(Title, TheGameCodeLibraryMustBeThere) {
  std::string garbage = test_dir("title_garbage");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // child reads it. The text has 19 characters, the length that the expected message reports.
  std::ofstream(garbage + "/" RT_GAME_LIBRARY) << "not a shared object";
  std::string empty = test_dir("title_empty");
  const std::string notables = KZV_TITLE_BROKEN_DIR "/notables";
  struct Case {
    std::string dir;
    std::string reason;
  };
  const Case cases[] = {
      {empty, "the game files are not set up: " + empty + "/kzvgame.so: it does not exist"},
      {garbage, "the game code library is damaged or incomplete: reinstall it (" + garbage +
                    "/kzvgame.so: it is 19 bytes long, too short for an ELF header)"},
      {notables, "the game code library has no tables: " + notables + "/kzvgame.so does not export kzvgame_tables"},
  };
  for (const Case &c : cases) {
    ChildResult r = run_game(c.dir);
    EXPECT_EQ(r.exit_code, 70) << c.dir << ": " << r.output;
    EXPECT_NE(r.output.find("FATAL: game code: " + c.reason + "\n"), std::string::npos) << r.output;
  }
}

// The title's modules loaded in a child, and its guest code run: every module's DT_INIT runs its
// whole init array once and leaves the constructor flag at 2, and main's import of the system
// tick reaches the SDK's guest function through the lifted PLT stub.
TEST_F(Title, TheTitlesConstructorsAndImportsRun) {
  ChildResult r = run_in_child([] {
    setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
    // Order matters: the guest memory is set up before modules are loaded into it, and the host
    // functions are sealed after loading and before guest code runs.
    mem_init();
    ldr_load(KZV_TITLE_DIR "/exefs");
    hostfn_seal();
    Cpu *c = static_cast<Cpu *>(aligned_alloc(64, 1024));
    memset(c, 0, 1024);
    // The stack grows down, so sp starts at the top end of the 64 KiB block.
    c->sp = reinterpret_cast<u64>(mem_kernel_alloc(64 * 1024, 16)) + 64 * 1024;
    c->excl_addr = ~0ull;
    const RtVersion *v = rt_version();
    for (const RtInitCount &row : v->inits) {
      // A row without a name is skipped; a named module that is not found prints a line the parent
      // does not expect, so its missing flag line fails the test.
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
    // Two reads may fall into the same tick, so equal values pass; a first value of 0 does not.
    printf("ticks %s\n", t1 && t2 >= t1 ? "advance" : "stand still");
    printf("start %s\n", ldr_symbol("_ZN2vz4init5StartEmmPFvvES2_S2_") ? "exported" : "missing");
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // main has 2960 entries but 2958 counted runs, so two of its entries do not add to the counter.
  // Had the second call run the array again, the counts would be doubled, 8 instead of 4 for
  // subsdk1.
  for (const char *want : {"main flag 2 entries 2960\n", "subsdk0 flag 2 entries 0\n", "subsdk1 flag 2 entries 4\n",
                           "sdk flag 2 entries 88\n", "kzt_main_ctor_runs 2958\n", "kzt_subsdk1_ctor_runs 4\n",
                           "kzt_sdk_ctor_runs 88\n", "ticks advance\n", "start exported\n"}) {
    EXPECT_NE(r.output.find(want), std::string::npos) << want << r.output;
  }
}

// The boot component hands the loader's answers down to the host-function window: once the
// title is loaded, runtime overrides are refused.
TEST_F(Title, RuntimeOverridesAreRefusedOnceTheTitleIsLoaded) {
  ChildResult r = run_in_child([] {
    setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
    mem_init();
    // Accepted, because nothing is loaded yet; the expected message names only the later call.
    hostfn_add_override("kzt_test_early", [](Cpu *) {});
    ldr_load(KZV_TITLE_DIR "/exefs");
    hostfn_add_override("kzt_test_late", [](Cpu *) {});
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("FATAL: hostfn_add_override(kzt_test_late) after ldr_load\n"), std::string::npos)
      << r.output;
}

// What the runtime knows of game version 1.8.0 is where the title holds it.
TEST_F(Title, TheTitleIsLaidOutAsTheGameVersionItClaims) {
  ChildResult r = run_in_child([] {
    setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
    mem_init();
    ldr_load(KZV_TITLE_DIR "/exefs");
    const RtVersion *v = rt_version();
    auto word = [](u64 a) { return *reinterpret_cast<const u32 *>(a); };
    // A return address lies 4 bytes behind its call. The top six bits of a BL are 100101, and the
    // mask keeps just those, so any branch distance passes.
    auto is_bl_before = [&](u64 off) { return (word(rt_main_addr(off) - 4) & 0xFC000000u) == 0x94000000u; };
    auto names_function = [](u64 a, const char *fn) {
      char d[256];
      ldr_describe(a, d, sizeof d);
      // Matches only the first byte of the function: 8 bytes further on the text would end in
      // +0x8) instead of +0).
      return strstr(d, (std::string("(") + fn + "+0)").c_str()) != nullptr;
    };
    // Prints a line for each check instead of stopping, so one run shows every failure; the parent
    // looks for BAD.
    auto check = [](const char *what, bool ok) { printf("%s %s\n", ok ? "ok" : "BAD", what); };
    check("version", v->number == 180 && rt_game_version() == 180);
    check("frame slot", *reinterpret_cast<const u64 *>(rt_main_addr(v->frame_slot)) == rt_main_addr(v->frame_update));
    check("frame update", names_function(rt_main_addr(v->frame_update), "kzt_frame_update"));
    check("graphics bootstrap return", is_bl_before(v->qgx_ret));
    check("random constructors", is_bl_before(v->random_ctor_lr) && is_bl_before(v->random_ctor2_lr));
    check("ui text return", is_bl_before(v->ui_text_lr));
    const u64 fns[] = {v->zstd_multiframe, v->zstd_stream, v->rb_create, v->rb_alloc_init, v->rb_pool_new,
                       v->rb_pool_init, v->expheap_create, v->ui_focus_fn};
    bool all = true;
    for (u64 f : fns) {
      char d[256];
      ldr_describe(rt_main_addr(f), d, sizeof d);
      all = all && strstr(d, "(kzt_") && strstr(d, "+0)");  // the start of a function of main
    }
    check("functions", all);
    const RtLoaded *main = ldr_module(0);
    bool data = true;
    // Offsets from main's base must fall in [data_off, size), the part behind the text.
    for (u64 off : {v->game_clock, v->camera_service, v->frame_slot}) data = data && off >= main->data_off && off < main->size;
    check("data", data);
    bool nodes = true;
    for (const RtRaceEvent &e : v->race_events) {
      // The word 80 bytes past the start of each named event's slot must point at the first byte
      // of the node function.
      if (e.name) nodes = nodes && names_function(*reinterpret_cast<const u64 *>(rt_main_addr(e.name_slot) + 80), "kzt_seq_node_start");
    }
    check("sequence nodes", nodes);
    RtModule rows[16];
    // The second argument is the capacity of rows, and the result is the number filled in: 4 with
    // room for 16, 2 with room for 2, 0 with none.
    check("linked modules", rt_linked_modules(rows, 16) == 4 && rt_linked_modules(rows, 0) == 0 &&
                                rt_linked_modules(rows, 2) == 2 && strcmp(rows[1].name, "subsdk0") == 0 &&
                                rows[1].count > 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("BAD"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ok sequence nodes"), std::string::npos) << r.output;
}

}  // namespace
