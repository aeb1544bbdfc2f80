// The dispatcher and the runtime self test against the test title's game code library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/boot/rt_crash_report.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/memory/memory.h"
#include "platform/platform.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "tests/support/child.h"

namespace {

// The title's game folders sit beside the program in the build tree.
std::string game_dir(const char *sub) {
  std::string exe = KZV_EXE;
  return exe.substr(0, exe.rfind('/')) + "/" + sub;
}

TEST(Title, SelfTestPassesAgainstTheTitle) {
  ChildResult r = run_kzv({"--selftest"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + game_dir("title")});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("selftest: passed (0 failures)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

TEST(Title, OverlappingModulesEndTheSelfTest) {
  ChildResult r =
      run_kzv({"--selftest"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + game_dir("title-broken/overlap")});
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("  FAIL: main overlaps subsdk0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("FATAL: dispatch: modules main and subsdk0 overlap"), std::string::npos) << r.output;
}

// A branch to the second instruction of a translated function of the title.
TEST(Title, ADispatchToANonStartEnds) {
  std::string dir = game_dir("title");
  ChildResult r = run_in_child([&] {
    setenv("KZV_GAME_DIR", dir.c_str(), 1);
    hostfn_seal();
    RtModule mods[16];
    int n = rt_linked_modules(mods, 16);
    if (n < 1 || mods[0].count < 1) return;
    u64 pc = mods[0].addrs[0] + 4;
    printf("expect: rt_dispatch: no function at guest pc %#llx (%s+%#llx): not a function start (lr 0x70200ff000)\n",
           (unsigned long long)pc, mods[0].name, (unsigned long long)(pc - mods[0].base));
    fflush(stdout);
    Cpu c{};
    rt_call(&c, pc, 0);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  size_t at = r.output.find("expect: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string expect = "FATAL: " + r.output.substr(at + 8, r.output.find('\n', at) - at - 8);
  EXPECT_NE(r.output.find(expect), std::string::npos) << r.output;
}

}  // namespace

namespace {

// The console memory calls on the title's modules as the loader placed them.
TEST(Title, ModuleDataPermissionsAndQueries) {
  std::string dir = game_dir("title");
  ChildResult r = run_in_child([&] {
    setenv("KZV_GAME_DIR", dir.c_str(), 1);
    mem_init();
    ldr_load((dir + "/exefs").c_str());
    const RtLoaded &m = *ldr_module(0);
    const u64 data = m.base + m.data_off, end = m.base + m.size;
    const u64 text = m.base + ((m.text_end + 4095) & ~4095ull);
    auto check = [](bool ok, const char *what) { printf("%s %s\n", ok ? "ok" : "FAIL", what); };
    RtMemoryInfo i{};
    mem_query(m.base, &i);
    check(i.base == m.base && i.size == text - m.base && i.state == ST_CODE && i.perm == PERM_RX, "text");
    mem_query(text, &i);
    check(i.base == text && i.size == data - text && i.state == ST_CODE && i.perm == PERM_R, "read-only data");
    mem_query(end - 1, &i);
    check(i.base == data && i.size == end - data && i.state == ST_CODEDATA && i.perm == PERM_RW, "data");
    mem_query(mem_layout()->alias.base + mem_layout()->alias.size, &i);
    check(i.state == ST_CODE && i.base + i.size == m.base, "the gap ends at the first module");

    check(mem_set_permission(data + 4096, 4096, PERM_R) == 0, "permission");
    u64 stretch;
    check(plat_mem_state(data + 4096, data + 8192, &stretch) == PLAT_PROT_READ, "page made read-only");
    mem_query(data + 4096, &i);
    check(i.base == data + 4096 && i.size == 4096 && i.perm == PERM_R && i.attr == 0, "query of that page");
    check(mem_set_permission(end - 4096, 8192, PERM_R) == 0xD401, "range past the module's end");
    check(mem_set_permission(m.base, 4096, PERM_R) == 0xD401, "range in the code part");
    check(mem_set_attribute(data, 4096, 0x10, 0x10) == 0, "attribute");
    mem_query(data, &i);
    check(i.attr == 0x10 && i.perm == PERM_RW && i.size == 4096, "query of the locked page");
    check(mem_set_permission(data, 8192, PERM_RW) == 0xD401, "a locked page refuses");
    check(mem_set_permission(data + 4096, 4096, PERM_RW) == 0, "an unlocked page takes it back");
    u64 used = 0, sizes = 0;
    for (int k = 0; k < ldr_count(); ++k) sizes += (ldr_module(k)->size + 4095) & ~4095ull;
    mem_info(7, &used);
    check(used == sizes, "used memory counts the modules");
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ok used memory counts the modules"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// Once the title is linked, a crash report can name the translated function of a host address.
TEST(Title, CrashReportsKnowTheTranslatedFunctions) {
  std::string dir = game_dir("title");
  ChildResult r = run_in_child([&] {
    setenv("KZV_GAME_DIR", dir.c_str(), 1);
    mem_init();
    ldr_load((dir + "/exefs").c_str());
    RtModule mods[16];
    int n = rt_linked_modules(mods, 16);
    const RtModule &m = mods[n - 1];
    u64 last = m.count - 1;
    printf("n=%d start=%d inside=%d host=%d\n", n,
           lifted_function((uintptr_t)m.fns[last]) == m.addrs[last],
           lifted_function((uintptr_t)m.fns[last] + 1) == m.addrs[last],
           lifted_function((uintptr_t)&printf) == 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("start=1 inside=1 host=1"), std::string::npos) << r.output;
}

}  // namespace
