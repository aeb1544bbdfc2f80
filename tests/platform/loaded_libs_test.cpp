// The loaded-library walk names libraries by file name, in load order, and sees one loaded later.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {
std::vector<std::string> loaded(void) {
  std::vector<std::string> out;
  // The lambda captures nothing, so it can serve as a plain callback, and the vector travels
  // through ud. Each name is copied into a string.
  plat_loaded_libs([](const char *file, void *ud) { ((std::vector<std::string> *)ud)->push_back(file); }, &out);
  return out;
}
bool has_prefix(const std::vector<std::string> &v, const std::string &p) {
  for (const std::string &s : v)
    if (s.compare(0, p.size(), p) == 0) return true;
  return false;
}
}  // namespace

TEST(LoadedLibs, FileNamesWithoutFoldersAndALateLoadAppears) {
  std::vector<std::string> before = loaded();
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(has_prefix(before, "libc.so"));
  for (const std::string &s : before) EXPECT_EQ(s.find('/'), std::string::npos) << s;
  // Were the library already loaded, its presence after dlopen would prove nothing.
  ASSERT_FALSE(has_prefix(before, "libbz2.so"));
  // The handle keeps it loaded until the second walk is done.
  void *h = dlopen("libbz2.so.1.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(has_prefix(loaded(), "libbz2.so"));
  dlclose(h);
}
