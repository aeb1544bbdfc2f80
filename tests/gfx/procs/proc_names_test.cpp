// The API names as data: how many, in which order, and which have only the default body.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "gfx/qgx/procs/qgx_proc_names.h"

namespace {

bool nvx(const char *name) {
  size_t n = strlen(name);
  return n > 3 && strcmp(name + n - 3, "NVX") == 0;
}

TEST(ProcNames, TwoListsOfSevenHundredSeventeenDistinctNames) {
  int first = 0, second = 0, default_first = 0, default_second = 0;
  std::set<std::string> names;
  for (const QgxProcName &p : qgx_proc_names) {
    ASSERT_NE(p.name, nullptr);
    ASSERT_EQ(strncmp(p.name, "qgx", 3), 0) << p.name;
    names.insert(p.name);
    bool dflt = strcmp(p.group, "default") == 0;
    if (p.list == 1) {
      ++first;
      default_first += dflt;
    } else {
      ASSERT_EQ(p.list, 2) << p.name;
      ++second;
      default_second += dflt;
    }
  }
  EXPECT_EQ(first, 537);
  EXPECT_EQ(second, 180);
  EXPECT_EQ(names.size(), 717u);
  EXPECT_EQ(default_first, 84);
  EXPECT_EQ(default_second, 112);
}

TEST(ProcNames, FirstListInByteOrderWithTheNvxNamesLastThenTheSecondList) {
  for (int i = 0; i < QGX_NPROCS; ++i)
    EXPECT_EQ(qgx_proc_names[i].list, i < QGX_NPROCS_FIRST ? 1 : 2) << qgx_proc_names[i].name;
  const char *nvx_names[] = {"qgxSyncGetNvRmSyncNVX", "qgxSyncInitializeFromNvRmSyncNVX",
                             "qgxTextureGetNvRmSurfaceNVX"};
  for (int k = 0; k < 3; ++k) EXPECT_STREQ(qgx_proc_names[QGX_NPROCS_FIRST - 3 + k].name, nvx_names[k]);
  for (int i = 1; i < QGX_NPROCS; ++i) {
    if (i == QGX_NPROCS_FIRST - 3 || i == QGX_NPROCS_FIRST) continue;  // where an ordered run begins
    EXPECT_LT(strcmp(qgx_proc_names[i - 1].name, qgx_proc_names[i].name), 0)
        << qgx_proc_names[i - 1].name << " before " << qgx_proc_names[i].name;
  }
  for (int i = 0; i < QGX_NPROCS_FIRST - 3; ++i) EXPECT_FALSE(nvx(qgx_proc_names[i].name)) << i;
}

TEST(ProcNames, SampleRowsSayWhoImplementsThem) {
  struct Row {
    const char *name;
    int list;
    bool dflt;
  };
  const Row rows[] = {
      {"qgxBlendStateGetAdvancedMode", 1, true},   {"qgxDeviceInitialize", 1, false},
      {"qgxDeviceGetProcAddress", 1, false},       {"qgxSyncGetNvRmSyncNVX", 1, true},
      {"qgxCommandBufferDrawMeshTasks", 2, false}, {"qgxDlssNetworkInitialize", 2, true},
  };
  for (const Row &r : rows) {
    const QgxProcName *hit = nullptr;
    for (const QgxProcName &p : qgx_proc_names)
      if (strcmp(p.name, r.name) == 0) hit = &p;
    ASSERT_NE(hit, nullptr) << r.name;
    EXPECT_EQ(hit->list, r.list) << r.name;
    EXPECT_EQ(strcmp(hit->group, "default") == 0, r.dflt) << r.name;
  }
}

}  // namespace
