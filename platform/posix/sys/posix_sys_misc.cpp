// Temporary folder, system version and random bytes.
#include <sys/random.h>
#include <sys/utsname.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/plat_sys.h"

int plat_temp_dir(char *out, size_t cap) {
  const char *dir = getenv("TMPDIR");
  if (!dir || !dir[0]) dir = "/tmp";
  size_t n = strlen(dir);
  while (n > 1 && dir[n - 1] == '/') n--;  // a lone "/" stays
  // Needs room for the terminator too: a 10-byte path takes a cap of at least 11. On failure out
  // is left untouched.
  if (n >= PATH_MAX || n >= cap) return 0;
  memcpy(out, dir, n);
  out[n] = 0;
  return 1;
}

namespace {

// PRETTY_NAME of an os-release file without its quotes; false when it has none.
bool distro_name(const char *file, char *out, size_t cap) {
  FILE *f = fopen(file, "re");
  if (!f) return false;
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    if (strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
    const char *v = line + 12;
    char quote = (*v == '"' || *v == '\'') ? *v++ : 0;
    size_t n = 0;
    for (; *v && *v != '\n' && *v != quote && n + 1 < cap; v++) {
      // Inside double quotes a backslash yields the next character as it is, so "A \"B\"" becomes
      // A "B". Single-quoted and bare values keep their backslashes.
      if (*v == '\\' && quote == '"' && v[1] && v[1] != '\n') v++;
      out[n++] = *v;
    }
    out[n] = 0;
    // An empty value does not count, so the search goes on to later lines and then lets the caller
    // try its next file.
    found = n > 0;
  }
  fclose(f);
  return found;
}

}  // namespace

int plat_os_version(char *out, size_t cap) {
  struct utsname u;
  if (uname(&u) != 0 || !out) return 0;
  char distro[256];
  int n;
  if (distro_name("/etc/os-release", distro, sizeof distro) ||
      distro_name("/usr/lib/os-release", distro, sizeof distro)) {
    n = snprintf(out, cap, "Linux %s (%s)", u.release, distro);
  } else {
    n = snprintf(out, cap, "Linux %s", u.release);
  }
  // A version that does not fit counts as a failure, and out becomes empty instead of holding a
  // cut text.
  if (n < 0 || (size_t)n >= cap) {
    if (cap) out[0] = 0;
    return 0;
  }
  return 1;
}

int plat_random(void *out, u32 n) {
  u8 *p = (u8 *)out;
  while (n > 0) {
    // May deliver fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call has delivered nothing and is simply repeated.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += got;
    n -= (u32)got;
  }
  return 1;
}
