// The table of service rows: every mangled name stands for the signature written beside it, so a
// typo in a name (which would leave a game call unbound) shows here.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "sdk/ov/ov_rows.h"

namespace {

struct Row {
  const char *id, *key, *sym;
  int fatal;
  const char *sig;
};

#define OV_TEST_ROW(id, key, sym, fatal, sig) {#id, key, sym, fatal, sig},
const Row kRows[] = {OV_ROWS(OV_TEST_ROW)};
#undef OV_TEST_ROW

// A C name (not mangled) stands for itself.
std::string demangled(const char *sym) {
  int status = 0;
  char *d = abi::__cxa_demangle(sym, nullptr, nullptr, &status);
  if (status != 0 || !d) return sym;
  std::string s(d);
  free(d);
  return s;
}

TEST(OvRows, EveryNameDemanglesToItsSignature) {
  ASSERT_EQ(OV_ROW_COUNT, 232);
  for (const Row &r : kRows) EXPECT_EQ(demangled(r.sym), r.sig) << r.key;
}

TEST(OvRows, KeysAndNamesAreUnique) {
  std::set<std::string> keys, syms;
  for (const Row &r : kRows) {
    EXPECT_TRUE(keys.insert(r.key).second) << "key " << r.key;
    EXPECT_TRUE(syms.insert(r.sym).second) << "symbol " << r.sym;
  }
}

TEST(OvRows, FiveRowsAreFatal) {
  std::set<std::string> fatal;
  for (const Row &r : kRows)
    if (r.fatal) fatal.insert(r.key);
  EXPECT_EQ(fatal, (std::set<std::string>{"pl.GetSharedFontAddress", "pl.GetSharedFontSize", "codec.Decode",
                                           "swkbd.ShowKeyboard", "qgxBootstrapLoader"}));
}

}  // namespace
