// Behaviour that depends on process-wide state set once (the dispatch table, the sealed window,
// decisions made at the first call). Every case runs in a child of a process that never touches
// that state itself, so each starts fresh however the tests are run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu/dispatch.h"
#include "cpu/dispatch_int.h"
#include "cpu/hostfn.h"
#include "cpu/hostfn_int.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"
#include "tests/support/cpu_world.h"
#include "gfx/qgx/procs/qgx_proc_names.h"

namespace {

// Both bodies are empty because the dispatcher tests compare function pointers instead of looking
// at effects. Two distinct functions let a lookup show which entry it found.
void fn_a(Cpu *) {}
void fn_b(Cpu *) {}

const u64 kBase = 0x7000000000ull;
// These addresses keep the rules that rt_dispatch_init checks: multiples of 4, strictly ascending
// and inside a module of 0x1000 bytes at kBase. The fatal cases below swap in arrays that break
// one rule at a time.
const u64 two_addrs[] = {kBase + 0x10, kBase + 0x20};
const GuestFn two_fns[] = {fn_a, fn_b};

// n counts pairs: fns[i] is the function that a lookup of addrs[i] returns.
RtModule mod(const char *name, u64 base, u64 size, const u64 *addrs, const GuestFn *fns, u64 n) {
  return {name, base, size, addrs, fns, n};
}

// The Dispatcher and HostFunctions lists below both instantiate this one fixture, so the single
// TEST_P body runs for the cases of either list.
class FreshFatal : public FatalCases {};
TEST_P(FreshFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

// The module is named "m", which is why the expected messages speak of m_fn_addrs and m_fn_ptrs.
// The default size makes kBase + 0x1000 the first address outside the module.
void init_one(const u64 *addrs, const GuestFn *fns, u64 n, u64 size = 0x1000) {
  RtModule m = mod("m", kBase, size, addrs, fns, n);
  rt_dispatch_init(&m, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, FreshFatal,
    ::testing::Values(
        FatalCase{"DispatchBeforeInit",
              [] {
                Cpu c{};
                c.pc = 0x1234;
                rt_dispatch(&c);
              },
              "FATAL: rt_dispatch to 0x1234 before rt_dispatch_init"},
        FatalCase{"InitTwice",
              [] {
                // This call is valid, so the failure can only come from the second one.
                init_one(two_addrs, two_fns, 2);
                init_one(two_addrs, two_fns, 2);
              },
              "FATAL: rt_dispatch_init called twice"},
        FatalCase{"SeventeenModules",
              [] {
                // The modules are all zeroed, yet the expected message is about their number: the
                // count has to be checked before the contents.
                RtModule m[17] = {};
                rt_dispatch_init(m, 17);
              },
              "FATAL: rt_dispatch_init: 17 modules"},
        FatalCase{"OverlapByOneByte",
              [] {
                // With 0x1001 bytes the first module's last byte is kBase + 0x1000, which is also
                // the second module's first byte. ModulesThatTouchAreAccepted uses 0x1000 at the
                // same bases and must pass.
                RtModule m[] = {mod("first", kBase, 0x1001, two_addrs, two_fns, 2),
                                mod("second", kBase + 0x1000, 0x1000, nullptr, nullptr, 0)};
                rt_dispatch_init(m, 2);
              },
              "FATAL: dispatch: modules first and second overlap"},
        FatalCase{"MisalignedFunction",
              [] {
                // 0x12 is 18, not a multiple of 4. It lies well inside the module, so alignment is
                // the only rule broken.
                const u64 a[] = {kBase + 0x12};
                init_one(a, two_fns, 1);
              },
              "FATAL: dispatch: m_fn_addrs[0] = 0x7000000012 is misaligned or outside the module"},
        FatalCase{"FunctionOutsideItsModule",
              [] {
                // The second address is aligned but equals the module's exclusive end, so it is
                // out by the smallest step possible. The first is valid, hence index 1 in the
                // message.
                const u64 a[] = {kBase + 0x10, kBase + 0x1000};
                init_one(a, two_fns, 2);
              },
              "FATAL: dispatch: m_fn_addrs[1] = 0x7000001000 is misaligned or outside the module"},
        FatalCase{"NotAscending",
              [] {
                // Equal neighbours, not falling ones: the order has to be strict, so a duplicate
                // address is refused too.
                const u64 a[] = {kBase + 0x20, kBase + 0x20};
                init_one(a, two_fns, 2);
              },
              "FATAL: dispatch: m_fn_addrs is not strictly ascending at [1] = 0x7000000020"},
        FatalCase{"NullFunction",
              [] {
                const GuestFn f[] = {fn_a, nullptr};
                init_one(two_addrs, f, 2);
              },
              "FATAL: dispatch: m_fn_ptrs[1] is NULL"},
        FatalCase{"NoFunctions", [] { init_one(nullptr, nullptr, 0); },
              "FATAL: dispatch: no functions in any module"},
        FatalCase{"SpanOverOneGiB",
              [] {
                // The expected span runs from the first function to the end of the last one's
                // 4-byte instruction: 0x40000000 + 4 = 0x40000004. The module is made 0x80000000
                // bytes long so that the second address passes the range check first.
                const u64 a[] = {kBase, kBase + 0x40000000};
                init_one(a, two_fns, 2, 0x80000000);
              },
              "FATAL: dispatch: modules span 0x40000004 guest bytes, over the 0x40000000 the flat table "
              "allows"},
        FatalCase{"HostFunctionInsideAModule",
              [] {
                // Registration has to come first, since it is fatal after rt_dispatch_init; the
                // clash is therefore found during init. No guest function sits at kBase + 0x100,
                // so lying within the module's range is enough to be refused.
                rt_register_host(kBase + 0x100, fn_a);
                init_one(two_addrs, two_fns, 2);
              },
              "FATAL: dispatch: host function at 0x7000000100 lies inside module m"},
        FatalCase{"HostRegisteredAfterInit",
              [] {
                // The host address used next is aligned and outside the module, which leaves the
                // late call as the only thing wrong.
                init_one(two_addrs, two_fns, 2);
                rt_register_host(0x6000000000, fn_a);
              },
              "FATAL: rt_register_host(0x6000000000) after rt_dispatch_init"},
        FatalCase{"HostRegisteredTwice",
              [] {
                // The second registration brings a different function, but the address alone
                // decides that it is a duplicate.
                rt_register_host(0x6000000000, fn_a);
                rt_register_host(0x6000000000, fn_b);
              },
              "FATAL: rt_register_host: 0x6000000000 registered twice"},
        FatalCase{"HostAtZero", [] { rt_register_host(0, fn_a); }, "FATAL: rt_register_host: bad entry 0"},
        FatalCase{"HostMisaligned", [] { rt_register_host(0x6000000002, fn_a); },
              "FATAL: rt_register_host: bad entry 0x6000000002"},
        FatalCase{"HostWithoutFunction", [] { rt_register_host(0x6000000000, nullptr); },
              "FATAL: rt_register_host: bad entry 0x6000000000"},
        FatalCase{"Host4097th",
              [] {
                // The graphics entry points are registered already.
                for (u64 i = QGX_NPROCS; i < 4096; ++i) rt_register_host(0x6000000000 + 4 * i, fn_a);
                // This line is part of the expected text and shows that entry 4096 was still
                // accepted. It is flushed by hand so that it is out before the fatal message.
                printf("4096 registered\n");
                fflush(stdout);
                // The loop's last address is 0x6000000000 + 4 * 4095 = 0x6000003ffc, so this one
                // is new and aligned, and only the limit can refuse it.
                rt_register_host(0x6000100000, fn_a);
              },
              "4096 registered\nFATAL: rt_register_host: more than 4096 host functions"}),
    fatal_case_name);

INSTANTIATE_TEST_SUITE_P(
    HostFunctions, FreshFatal,
    ::testing::Values(
        FatalCase{"AddressBeforeSeal", [] { hostfn_address(fn_a); }, "FATAL: hostfn_address before hostfn_seal"},
        FatalCase{"SixtyFifthRuntimeOverride",
              [] {
                // The same name and function are added each time, so the limit counts calls and
                // not distinct names: 64 pass and the 65th ends the process.
                for (int i = 0; i < 65; ++i) hostfn_add_override("x", fn_a);
              },
              "FATAL: hostfn_add_override: more than 64"},
        FatalCase{"EmptyRegistration", [] { hostfn_register("x", nullptr); }, "FATAL: hostfn_register: empty entry"}),
    fatal_case_name);

// The first module ends at kBase + 0x1000, exactly where the second begins, and no byte is shared.
// They are passed with the higher base first, so the dispatcher must not rely on the caller's
// order.
TEST(Fresh, ModulesThatTouchAreAccepted) {
  ChildResult r = run_in_child([] {
    // This module has a count of 1, so only fn_a is taken from two_fns and the lookup of kBase +
    // 0x1000 must give fn_a.
    const u64 a2[] = {kBase + 0x1000};
    RtModule m[] = {mod("second", kBase + 0x1000, 0x1000, a2, two_fns, 1),
                    mod("first", kBase, 0x1000, two_addrs, two_fns, 2)};
    rt_dispatch_init(m, 2);
    printf("lookup %d %d\n", rt_dispatch_lookup(kBase + 0x1000) == fn_a, rt_dispatch_lookup(kBase + 0x20) == fn_b);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("lookup 1 1"), std::string::npos) << r.output;
}

// rt_register_host only records the entry. Until rt_dispatch_init has run, a lookup of that
// address gives null; afterwards it gives the registered function.
TEST(Fresh, HostTableIsConsultedOnlyOnceBuilt) {
  ChildResult r = run_in_child([] {
    rt_register_host(0x6000000000, fn_b);
    printf("before %d\n", rt_dispatch_lookup(0x6000000000) != nullptr);
    init_one(two_addrs, two_fns, 2);
    printf("after %d\n", rt_dispatch_lookup(0x6000000000) == fn_b);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("before 0\nafter 1\n"), std::string::npos) << r.output;
}

// A slot belongs to the pair of name and function. The repeated pair gets its old address back,
// while the same name with fn_b takes the next slot, 16 bytes further on.
TEST(Fresh, RegisteringTheSameNameAndFunctionTwiceGivesOneSlot) {
  ChildResult r = run_in_child([] {
    u64 a = hostfn_register("same", fn_a);
    u64 b = hostfn_register("same", fn_a);
    u64 c = hostfn_register("same", fn_b);
    printf("slots %llx %llx %llx\n", (unsigned long long)a, (unsigned long long)b, (unsigned long long)c);
  });
  // After the graphics entry points, which take the first slots.
  char want[64];
  snprintf(want, sizeof want, "slots %llx %llx %llx", (unsigned long long)(HOSTFN_WINDOW + 16 * QGX_NPROCS),
           (unsigned long long)(HOSTFN_WINDOW + 16 * QGX_NPROCS), (unsigned long long)(HOSTFN_WINDOW + 16 * QGX_NPROCS + 16));
  EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
}

TEST(Fresh, RuntimeOverridesComeBeforeTheTable) {
  ChildResult r = run_in_child([] {
    hostfn_add_override("memcpy", fn_b);
    const RtHostEntry *e = hostfn_override("memcpy");
    // The null test lets a missing override print 0 and fail the comparison, where reading e->fn
    // would crash the child.
    printf("runtime %d\n", e && e->fn == fn_b);
  });
  EXPECT_NE(r.output.find("runtime 1"), std::string::npos) << r.output;
}

// The loop makes the same jump twice in one process, with the scenario state cleared and set again
// each round, so a second log line would show that the message is not limited to once.
TEST(Fresh, OnlyTheFirstResumptionIsLogged) {
  ChildResult r = run_in_child([] {
    world::init();
    Cpu c{};
    for (int i = 0; i < 2; ++i) {
      world::sj = {};
      world::sj.outer_callee = world::kInner;
      world::sj.inner_jump = world::kInner + 0x40;
      rt_call(&c, world::kOuter, 0);
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const char line[] = "sjlj: longjmp to 0x7000002140 (tmain+0x2140) resumes setjmp owner 0x7000002100 (tmain+0x2100)";
  size_t at = r.output.find(line);
  EXPECT_NE(at, std::string::npos) << r.output;
  // Searching from at + 1 skips the line already found. If that line was missing, at + 1 wraps
  // round to 0 and the whole output is searched.
  EXPECT_EQ(r.output.find("sjlj:", at + 1), std::string::npos) << r.output;
}

// Each child decides the timing switch once, from the value given.
struct TimeCase {
  const char *name;
  const char *value;
  bool on;
};

class HostTime : public ::testing::TestWithParam<TimeCase> {};

// "0", "00" and the empty string leave timing off, while "1" and "yes" turn it on: only a leading
// 0 or an empty value means off.
TEST_P(HostTime, FirstCharacterDecides) {
  ChildResult r = run_in_child([&] {
    // The variable must be set before the first host call, because the decision is then kept for
    // the life of the process.
    setenv("KZV_HOST_TIME", GetParam().value, 1);
    world::init();
    Cpu c{};
    rt_call(&c, world::probe_addr, 1, 1);
    hostfn_time_report(0);  // the first window: nothing to report yet
    // This call falls in the window that frame 600 reports. The earlier one belongs to the window
    // closed at frame 0, so the report must say 1 call and not 2.
    rt_call(&c, world::probe_addr, 1, 1);
    hostfn_time_report(599);  // not a multiple of 600
    hostfn_time_report(600);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  bool reported = r.output.find("host time: frame 600") != std::string::npos;
  EXPECT_EQ(reported, GetParam().on) << r.output;
  EXPECT_EQ(r.output.find("host time: frame 0,"), std::string::npos) << r.output;
  if (GetParam().on) EXPECT_NE(r.output.find("ms/s other        1 calls  test probe"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Values, HostTime,
                         ::testing::Values(TimeCase{"Zero", "0", false}, TimeCase{"Empty", "", false},
                                           TimeCase{"ZeroZero", "00", false}, TimeCase{"One", "1", true},
                                           TimeCase{"Yes", "yes", true}),
                         [](const ::testing::TestParamInfo<TimeCase> &i) { return std::string(i.param.name); });

// One observer call and three probe calls give the "4 in 2" of the total. The observer is called
// first, so a list in order of first call would fail the final check.
TEST(Fresh, ReportListsCalledFunctionsMostCalledFirst) {
  ChildResult r = run_in_child([] {
    world::init();
    Cpu c{};
    rt_call(&c, world::observer_addr, 2, 1, 1);
    for (int i = 0; i < 3; ++i) rt_call(&c, world::probe_addr, 1, 1);
    hostfn_report();
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Every registered host function: the graphics procedures, four others and the audio service's 29.
  const std::string total = "host calls: 4 in 2 of " + std::to_string(QGX_NPROCS + 4u + 29u) + " host functions";
  EXPECT_NE(r.output.find(total), std::string::npos) << r.output;
  // The padding is part of the match: the count is right-aligned in its column, so a larger number
  // ending in 3 would not be taken for 3.
  size_t a = r.output.find("           3  test probe");
  size_t b = r.output.find("           1  test observer");
  EXPECT_NE(a, std::string::npos) << r.output;
  EXPECT_NE(b, std::string::npos) << r.output;
  EXPECT_LT(a, b);
}

}  // namespace
