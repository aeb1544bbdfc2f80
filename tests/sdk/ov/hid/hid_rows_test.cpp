// Every controller row of the service table is answered on the host, by the function whose
// symbol the table names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"

namespace {

struct Row {
  const char *id;
  const char *sym;
};

#define HID_ROW(id, key, sym, fatal, sig) Row{#id, sym},
const Row kRows[] = {OV_ROWS(HID_ROW)};
#undef HID_ROW

TEST(HidRows, EveryControllerRowHasAnOverride) {
  int hid = 0;
  for (const Row &r : kRows) {
    if (strncmp(r.id, "hid_", 4) != 0) continue;
    hid++;
    EXPECT_NE(hostfn_override(r.sym), nullptr) << r.id;
  }
  EXPECT_EQ(hid, 29);
}

}  // namespace
