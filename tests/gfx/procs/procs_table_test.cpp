// The procedure table as the static constructor left it in this process.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cpu/hostfn.h"
#include "gfx/qgx/procs/qgx_proc_names.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "gfx/qgx/procs/qgx_procs_int.h"

namespace {

TEST(ProcsTable, EveryNameHasItsOwnSlotInRegistrationOrder) {
  std::set<u64> addrs;
  for (int i = 0; i < QGX_NPROCS; ++i) {
    const char *name = qgx_proc_names[i].name;
    u64 a = qgx_proc_address(name);
    EXPECT_EQ(a, HOSTFN_WINDOW + 16ull * i) << name;
    addrs.insert(a);
    const char *host = hostfn_name(a);
    ASSERT_NE(host, nullptr) << name;
    EXPECT_EQ(std::string(host), std::string("qgx:") + name);
  }
  EXPECT_EQ(addrs.size(), 717u);
  EXPECT_EQ(addrs.count(0), 0u);
}

TEST(ProcsTable, RowsAreSortedByName) {
  int n = 0;
  const Proc *t = qgx_procs_table(&n);
  ASSERT_EQ(n, QGX_NPROCS);
  for (int i = 1; i < n; ++i) EXPECT_LT(strcmp(t[i - 1].name, t[i].name), 0) << t[i].name;
}

TEST(ProcsTable, ASecondRegistrationChangesNothing) {
  int n = 0;
  const Proc *t = qgx_procs_table(&n);
  std::vector<Proc> before(t, t + n);
  const char *next_slot = hostfn_name(HOSTFN_WINDOW + 16ull * QGX_NPROCS);
  qgx_procs_register();
  int n2 = 0;
  const Proc *t2 = qgx_procs_table(&n2);
  ASSERT_EQ(n2, n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(t2[i].name, before[i].name) << i;
    EXPECT_EQ(t2[i].addr, before[i].addr) << i;
  }
  EXPECT_EQ(hostfn_name(HOSTFN_WINDOW + 16ull * QGX_NPROCS), next_slot);
}

TEST(ProcsTable, DefaultNamesShareTheDefaultBodyAndOthersDoNot) {
  // Implemented entries are added as their areas land; the default-only names never change.
  for (const QgxProcName &p : qgx_proc_names) {
    if (strcmp(p.group, "default") == 0) EXPECT_EQ(qgx_proc_entry(p.name), qgx_default_entry) << p.name;
  }
  EXPECT_EQ(qgx_proc_entry("qgxDeviceGetProcAddress"), qgxp_qgxDeviceGetProcAddress);
  EXPECT_EQ(qgx_proc_entry("qgxNoSuchFunction"), nullptr);
}

TEST(ProcsTable, ProgramBuilderNamesGoToTheSdkOnlyByTheirPrefix) {
  struct Row {
    const char *name;
    int sdk;
  };
  const Row rows[] = {{"qgxProgramBuilderSetDefaults", 1}, {"qgxProgramBuilder", 1},
                      {"qgxProgramBuilde", 0},            {"qgxprogramBuilderSetDefaults", 0},
                      {"qgxProgramInitialize", 0},        {"", 0}};
  for (const Row &r : rows) EXPECT_EQ(qgx2_use_sdk_proc(r.name) != 0, r.sdk != 0) << r.name;
}

}  // namespace
