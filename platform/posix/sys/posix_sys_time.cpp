// Wall-clock and calendar time, and the local time zone.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/plat_sys.h"
#include "platform/posix/sys/posix_sys_int.h"

namespace {

// The last second of the year 3000; calendar conversions beyond it are refused.
constexpr i64 kLastSecond = 32535215999LL;

}  // namespace

u64 plat_unix_time_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

void plat_local_time(struct tm *out) {
  time_t now = time(nullptr);
  if (!localtime_r(&now, out)) memset(out, 0, sizeof *out);
}

int plat_localtime(i64 unix_s, struct tm *out) {
  if (unix_s < 0 || unix_s > kLastSecond) return 0;
  time_t t = (time_t)unix_s;
  return localtime_r(&t, out) ? 1 : 0;
}

int plat_gmtime(i64 unix_s, struct tm *out) {
  if (unix_s < 0 || unix_s > kLastSecond) return 0;
  time_t t = (time_t)unix_s;
  return gmtime_r(&t, out) ? 1 : 0;
}

long plat_tz_west(void) {
  tzset();
  return timezone;
}

namespace {

// The zone name inside a path to zone data: what follows the last "zoneinfo/", without the
// "posix/" or "right/" variant folders.
const char *zone_in_path(const char *path) {
  const char *name = nullptr;
  for (const char *p = strstr(path, "zoneinfo/"); p; p = strstr(p + 1, "zoneinfo/")) name = p + 9;
  if (!name) return nullptr;
  if (strncmp(name, "posix/", 6) == 0) name += 6;
  else if (strncmp(name, "right/", 6) == 0) name += 6;
  return name;
}

// A zone name that names a file of the zone data, as the C library would load it.
bool zone_exists(const char *zoneinfo, const char *name) {
  if (!name[0] || name[0] == '/' || strstr(name, "..")) return false;
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%s", zoneinfo, name);
  if (n < 0 || (size_t)n >= sizeof path) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes name with every UTF-16 unit above 127 as '_'; false when it is empty, has 64 units or
// more, does not fit in cap, or is not UTF-8.
bool put_zone(const char *name, size_t len, char *out, size_t cap) {
  char buf[64];
  size_t n = 0;
  const char *end = name + len;
  while (name < end) {
    u32 cp;
    const char *next = plat_utf8_next(name, &cp);
    if (!next || next > end) return false;
    int units = cp < 128 ? 1 : cp >= 0x10000 ? 2 : 1;
    for (int i = 0; i < units; i++) {
      if (n >= 63) return false;
      buf[n++] = cp < 128 ? (char)cp : '_';
    }
    name = next;
  }
  if (n == 0 || n >= cap) return false;
  memcpy(out, buf, n);
  out[n] = 0;
  return true;
}

}  // namespace

int plat_time_zone_in(const char *tz, const char *zoneinfo, const char *localtime_link,
                      const char *timezone_file, char *out, size_t cap) {
  if (tz) {
    // TZ set: it alone decides. An empty value means UTC; a value that is no zone file is a
    // rule without a name.
    if (!tz[0]) return put_zone("UTC", 3, out, cap) ? 1 : 0;
    if (tz[0] == ':') tz++;
    const char *name = tz[0] == '/' ? zone_in_path(tz) : tz;
    if (!name) return 0;
    struct stat st;
    bool found = tz[0] == '/' ? stat(tz, &st) == 0 : zone_exists(zoneinfo, name);
    return found && put_zone(name, strlen(name), out, cap) ? 1 : 0;
  }
  char link[PATH_MAX];
  ssize_t n = readlink(localtime_link, link, sizeof link - 1);
  if (n > 0) {
    link[n] = 0;
    const char *name = zone_in_path(link);
    return name && put_zone(name, strlen(name), out, cap) ? 1 : 0;
  }
  FILE *f = fopen(timezone_file, "re");
  if (!f) return 0;
  char line[128];
  int ok = 0;
  if (fgets(line, sizeof line, f)) {
    size_t len = strcspn(line, " \t\r\n");
    ok = len > 0 && put_zone(line, len, out, cap);
  }
  fclose(f);
  return ok;
}

int plat_time_zone(char *out, size_t cap) {
  const char *zoneinfo = getenv("TZDIR");
  if (!zoneinfo || !zoneinfo[0]) zoneinfo = "/usr/share/zoneinfo";
  return plat_time_zone_in(getenv("TZ"), zoneinfo, "/etc/localtime", "/etc/timezone", out, cap);
}
