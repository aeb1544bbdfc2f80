// The menu test hook's two settings texts: KZV_MENU_TEST before the first NUL byte,
// KZV_MENU_TEST_SET after it. Whatever they hold, at most 16 changes come out, each with a
// KZV_ key and key and value within 63 bytes, and the page length is at least 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/menu/menu_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in((const char *)data, size);
  const size_t nul = in.find('\0');
  const std::string test = in.substr(0, nul);
  const std::string set = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  MenuTest t{};
  menu_test_parse(&t, test.c_str(), nul == std::string::npos ? nullptr : set.c_str());
  if (t.n_sets < 0 || t.n_sets > TEST_SETS || t.per_page < 1) abort();
  for (int i = 0; i < t.n_sets; i++) {
    const TestSet &s = t.sets[i];
    if (strnlen(s.key, sizeof s.key) > 63 || strnlen(s.value, sizeof s.value) > 63) abort();
    if (strncmp(s.key, "KZV_", 4) != 0) abort();
  }
  return 0;
}
