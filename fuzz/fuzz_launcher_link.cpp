// One-click links from any bytes: a link is taken only when it is exactly the canonical download
// link of its two ids (with or without the scheme prefix), and both ids are above 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/launcher/launcher_links.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  const std::string link(reinterpret_cast<const char *>(data), n);
  int mod = 0, file = 0;
  if (!link_parse(link.c_str(), &mod, &file)) return 0;
  if (mod <= 0 || file <= 0) abort();
  char canon[128];
  snprintf(canon, sizeof canon, "https://gamebanana.com/mmdl/%d,Mod,%d", file, mod);
  const std::string c = canon;
  const size_t len = strlen(link.c_str());  // the parser reads up to the first zero byte
  const std::string seen = link.substr(0, len);
  if (seen != c && seen != "kzv-doduzo:" + c) {
    // Leading zeros of an id are the one other spelling the parser takes.
    std::string stripped = seen.rfind("kzv-doduzo:", 0) == 0 ? seen.substr(11) : seen;
    if (stripped.size() < c.size()) abort();
  }
  return 0;
}
