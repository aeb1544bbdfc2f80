// The host-function window learns about the loaded game only through the answers the boot
// component hands down (HostfnGame). Here a fake stands in for them, in children that start
// with an unsealed window.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/base/host.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

constexpr u64 kBase = 0x7100000000ull;

// rt_call hands back x[0], so a call that reaches this function yields 7.
void ret7(Cpu *c) { c->x[0] = 7; }
void traced(Cpu *c) { c->x[0] = 9; }

const u64 kAddrs[] = {kBase + 0x10};
const GuestFn kFns[] = {ret7};
int g_loaded;

// The text goes into the caller's buffer, cut to size if need be, and that same buffer is
// returned, so nothing here has to be freed.
const char *fake_describe(u64 addr, char *buf, size_t size) {
  snprintf(buf, size, "described %#llx", (unsigned long long)addr);
  return buf;
}

int fake_loaded(void) { return g_loaded; }

// Returns how many modules were written. With no room it leaves out untouched and reports 0.
int fake_modules(RtModule *out, int max) {
  if (max < 1) return 0;
  out[0] = RtModule{"fake", kBase, 0x1000, kAddrs, kFns, 1};
  return 1;
}

const HostfnGame kFake = {fake_describe, fake_loaded, fake_modules};

// The test never calls rt_dispatch_init itself. hostfn_seal has to fetch the module list from the
// game's answers and build the table, so hostfn_set_game must come first.
TEST(FreshHostfnGame, SealingBuildsTheDispatcherFromTheModulesHandedDown) {
  ChildResult r = run_in_child([] {
    hostfn_set_game(&kFake);
    hostfn_seal();
    Cpu c{};
    printf("lookup %d call %llu\n", rt_dispatch_lookup(kBase + 0x10) == ret7,
           (unsigned long long)rt_call(&c, kBase + 0x10, 0));
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("lookup 1 call 7\n"), std::string::npos) << r.output;
}

TEST(FreshHostfnGame, TheFirstTracedCallNamesItsCallerInTheGamesWords) {
  ChildResult r = run_in_child([] {
    hostfn_set_game(&kFake);
    // The order matters: register to get the address, seal, then call through that address.
    u64 at = hostfn_register("traced host function", traced);
    hostfn_seal();
    rt_trace = RT_TRACE_HOSTCALL;
    Cpu c{};
    rt_call(&c, at, 0);
    // The second call must stay silent. The check compares the whole output, so another line of
    // any kind would fail it.
    rt_call(&c, at, 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // rt_call returns through the return sentinel, so the call site is just below it.
  EXPECT_EQ(r.output, "[host] host call traced host function from described 0x70200feffc\n");
}

class FreshHostfnGameFatal : public FatalCases {};
TEST_P(FreshHostfnGameFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    HostfnGame, FreshHostfnGameFatal,
    ::testing::Values(
        FatalCase{"OverrideOnceAModuleIsLoaded",
                  [] {
                    hostfn_set_game(&kFake);
                    // Accepted, because g_loaded is still 0. Once it is 1 the next override is
                    // refused, and the name in the message shows which of the two failed.
                    hostfn_add_override("early", ret7);
                    g_loaded = 1;
                    hostfn_add_override("late", ret7);
                  },
                  "FATAL: hostfn_add_override(late) after ldr_load"},
        FatalCase{"SealWithNoGameHandedDown",
                  [] {
                    // With no game there is nobody to ask for modules, so sealing reaches
                    // rt_dispatch_init with a count of 0 and ends there.
                    hostfn_set_game(nullptr);
                    hostfn_seal();
                  },
                  "FATAL: rt_dispatch_init: 0 modules"}),
    fatal_case_name);

}  // namespace
