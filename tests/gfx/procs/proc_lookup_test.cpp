// Look-ups by name and the miss log; each case in a child process, since the miss log only grows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/base/host.h"
#include "cpu/dispatch.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::string miss(const std::string &name) { return "qgx: no such proc \"" + name + "\", returning NULL"; }

TEST(ProcLookup, KnownNamesAnswerWithoutALogLineUnknownOnesOnce) {
  ChildResult r = run_in_child([] {
    printf("known %d\n", qgx_proc_address("qgxDeviceInitialize") == qgx_proc_address("qgxDeviceInitialize") &&
                             qgx_proc_address("qgxDeviceInitialize") != 0);
    for (const char *n : {"qgxNoSuchThing", "qgxNoSuchThing", "qgxdeviceinitialize", "QGXDeviceInitialize", "",
                          "qgxDeviceInitialize "})
      printf("answer %llu\n", (unsigned long long)qgx_proc_address(n));
    printf("null %llu\n", (unsigned long long)qgx_proc_address(nullptr));
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "known 1\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "answer 0\n"), 6u) << r.output;
  EXPECT_EQ(count(r.output, "null 0\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("qgxNoSuchThing")), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("qgxdeviceinitialize")), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("QGXDeviceInitialize")), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("")), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("qgxDeviceInitialize ")), 1u) << r.output;
  EXPECT_EQ(count(r.output, "no such proc"), 5u) << r.output;  // the null name logs nothing
  EXPECT_EQ(count(r.output, "qgxDeviceInitialize\""), 0u) << r.output;
}

TEST(ProcLookup, NamesAreTheSameMissWhenTheirFirst95BytesAgree) {
  ChildResult r = run_in_child([] {
    std::string stem(94, 'x');
    qgx_proc_address((stem + "A-first").c_str());
    qgx_proc_address((stem + "A-second").c_str());  // agrees in 95 bytes: no new line
    qgx_proc_address((stem + "B").c_str());         // differs at byte 95: a new line
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string stem(94, 'x');
  EXPECT_EQ(count(r.output, miss(stem + "A-first")), 1u) << r.output;
  EXPECT_EQ(count(r.output, "A-second"), 0u) << r.output;
  EXPECT_EQ(count(r.output, miss(stem + "B")), 1u) << r.output;
}

TEST(ProcLookup, TheMissLogStopsAfter32Names) {
  ChildResult r = run_in_child([] {
    char name[32];
    for (int i = 0; i < 40; ++i) {
      snprintf(name, sizeof name, "qgxMissing%02d", i);
      qgx_proc_address(name);
    }
    qgx_proc_address("qgxMissing00");
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "no such proc"), 32u) << r.output;
  EXPECT_EQ(count(r.output, miss("qgxMissing31")), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("qgxMissing32")), 0u) << r.output;
}

// Without a game the window's dispatcher holds only this one-function module.
constexpr u64 kBase = 0x7100000000ull;
void ret7(Cpu *c) { c->x[0] = 7; }
const u64 kAddrs[] = {kBase + 0x10};
const GuestFn kFns[] = {ret7};
int one_module(RtModule *out, int max) {
  if (max < 1) return 0;
  out[0] = RtModule{"fake", kBase, 0x1000, kAddrs, kFns, 1};
  return 1;
}
int none_loaded(void) { return 0; }
const char *describe(u64 addr, char *buf, size_t size) {
  snprintf(buf, size, "%#llx", (unsigned long long)addr);
  return buf;
}
const HostfnGame kNoGame = {describe, none_loaded, one_module, nullptr};

// Registers the bootstrap override as the linker would, seals the window and returns its address.
u64 seal_with_bootstrap() {
  const RtHostEntry *boot = hostfn_override("qgxBootstrapLoader");
  if (!boot) rt_fatal("test: no qgxBootstrapLoader override");
  u64 a = hostfn_register("qgxBootstrapLoader", boot->fn);
  hostfn_set_game(&kNoGame);
  hostfn_seal();
  return a;
}

TEST(ProcLookup, GuestCallsGetTheSameAnswersAsTheHost) {
  ChildResult r = run_in_child([] {
    u64 boot = seal_with_bootstrap();
    Cpu c{};
    u64 gpa = rt_call(&c, boot, 1, "qgxDeviceGetProcAddress");
    printf("bootstrap %d\n", gpa == qgx_proc_address("qgxDeviceGetProcAddress") && gpa != 0);
    for (const char *n : {"qgxDeviceInitialize", "qgxBlendStateGetAdvancedMode", "qgxDlssNetworkInitialize"})
      printf("same %d\n", rt_call(&c, gpa, 2, 0x1234, n) == qgx_proc_address(n));
    printf("unknown %llu\n", (unsigned long long)rt_call(&c, gpa, 2, 0x1234, "qgxUnknownThing"));
    printf("null %llu\n", (unsigned long long)rt_call(&c, boot, 1, 0));
    printf("null %llu\n", (unsigned long long)rt_call(&c, boot, 1, 0));
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "bootstrap 1\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "same 1\n"), 3u) << r.output;
  EXPECT_EQ(count(r.output, "unknown 0\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, miss("qgxUnknownThing")), 1u) << r.output;
  EXPECT_EQ(count(r.output, "null 0\n"), 2u) << r.output;
  EXPECT_EQ(count(r.output, miss("(null)")), 1u) << r.output;
}

class ProcFatal : public FatalCases {};
TEST_P(ProcFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Procs, ProcFatal,
    ::testing::Values(
        FatalCase{"ADefaultEntryThroughTheGuest",
                  [] {
                    seal_with_bootstrap();
                    Cpu c{};
                    rt_call(&c, qgx_proc_address("qgxBlendStateGetAdvancedMode"), 0);
                  },
                  "FATAL: QGX qgxBlendStateGetAdvancedMode is not implemented"},
        FatalCase{"ASecondGenerationDefaultEntry",
                  [] {
                    seal_with_bootstrap();
                    Cpu c{};
                    rt_call(&c, qgx_proc_address("qgxDlssNetworkInitialize"), 0);
                  },
                  "FATAL: QGX qgxDlssNetworkInitialize is not implemented"},
        FatalCase{"AProgramBuilderNameWithoutTheSdk",
                  [] { qgx_proc_address("qgxProgramBuilderSetDefaults"); }, "FATAL: qgx2: sdk module not loaded"}),
    fatal_case_name);

}  // namespace
