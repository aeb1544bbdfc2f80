// The launcher's start-up inputs from any bytes: the test-shot value (up to the first zero byte)
// and the setup-state file's text (the rest). A shot's page is one of the five, its scroll a
// fraction; the version check never reads past the text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/launcher/launcher_start.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  const char *bytes = reinterpret_cast<const char *>(data);
  const char *zero = static_cast<const char *>(memchr(bytes, 0, n));
  const std::string shot = zero ? std::string(bytes, zero) : std::string(bytes, n);
  const ShotSpec s = shot_parse(shot.c_str());
  if (s.page < PAGE_MAIN || s.page > PAGE_PLAYERS) abort();
  if (s.has_scroll && !(s.scroll >= 0.0f && s.scroll <= 1.0f)) abort();
  if (zero) {
    // An exact-size copy, so that a read past the text is seen by the address sanitizer.
    const size_t len = n - (size_t)(zero + 1 - bytes);
    std::vector<char> text(zero + 1, zero + 1 + len);
    const bool other = state_other_version(text.data(), text.size(), "0.9.1");
    const std::string t(text.begin(), text.end());
    if (other != (t.find("\"port\": \"0.9.1\"") == std::string::npos)) abort();
  }
  return 0;
}
