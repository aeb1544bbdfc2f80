/*
 * Turns the command line into an RtArgs and decides, separately, whether the launcher should open.
 * rt_parse_args and want_launcher each walk argv on their own, and both use takes_path_value to
 * know which options are followed by a path. An option that takes a value therefore has to be
 * known to both walks, or its value is read as a word of its own. Only rt_parse_args rejects bad
 * input; want_launcher just classifies what it sees.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/boot/rt_entry.h"
#include "platform/platform.h"

namespace {

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

bool takes_path_value(const char *a) {
  return is(a, "--exefs") || is(a, "--romfs") || is(a, "--dpq") || is(a, "--profile");
}

// A decimal number consumed whole, above 0 and at most 1000000.
bool parse_seconds(const char *s, double *out) {
  // The character filter keeps out forms that strtod would accept, such as leading spaces, "inf"
  // and "0x10". The end check then refuses leftovers: "1e3" gives 1000, but "5e" stops at the e
  // and fails.
  if (!s || !s[0]) return false;
  for (const char *p = s; *p; ++p) {
    if (!strchr("0123456789.eE+-", *p)) return false;
  }
  char *end = nullptr;
  double v = strtod(s, &end);
  if (end == s || *end != 0 || !(v > 0) || v > 1000000) return false;
  *out = v;
  return true;
}

}  // namespace

void usage(const char *argv0) {
  fprintf(stderr,
          "usage: %s [--exefs DIR] [--romfs DIR|FILE.dpq|FILE.zj] [--dpq FILE] [--profile DIR] [--launcher | "
          "--play | --selftest | --probe-loader | --probe-cfg | --probe-kernel | --probe-audio | --probe-services | "
          "--probe-fs | --probe-gfx-abi | --probe-qgx | --probe-qgx-tex | --probe-window | --probe-vkmem | "
          "--probe-vkexec | --probe-astc | --probe-framegen | --probe-merge | --probe-texpre | --texpre | --boot "
          "|--seconds S [--shot PNG]]\n",
          argv0);
}

bool rt_parse_args(int argc, char **argv, RtArgs *out) {
  bool have_seconds = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    bool needs_value = takes_path_value(a) || is(a, "--seconds") || is(a, "--shot") || is(a, "--gb-install");
    if (needs_value && i + 1 >= argc) return false;
    if (is(a, "--exefs")) {
      out->exefs = argv[++i];
    } else if (is(a, "--romfs") || is(a, "--dpq")) {
      out->romfs = argv[++i];
    } else if (is(a, "--profile")) {
      out->profile = argv[++i];
    } else if (is(a, "--seconds")) {
      if (!parse_seconds(argv[++i], &out->seconds)) return false;
      have_seconds = true;
    } else if (is(a, "--shot")) {
      out->shot = argv[++i];
    } else if (is(a, "--gb-install")) {
      // The launcher took the link; the run it handed over to keeps the same command line.
      ++i;
    } else if (is(a, "--play") || is(a, "--launcher")) {
    } else if (strncmp(a, "--", 2) == 0) {
      // Any other word that starts with two dashes becomes the mode without its name being checked
      // here; a second one is refused.
      if (out->mode) return false;
      out->mode = a;
    } else {
      return false;
    }
  }
  // These combinations are tested after the loop so that the order of the options does not matter.
  if (out->shot && !have_seconds) return false;
  if (have_seconds && out->mode) return false;
  return true;
}

// The first rule that applies decides: the two environment variables, then a launcher option, then
// any other argument, then the setting. Path options and their values count as neither, so
// "--exefs DIR" alone still leaves the choice to the setting, while "--play" does not.
bool want_launcher(int argc, char **argv) {
  const char *launched = getenv("KZV_LAUNCHED");
  if (launched && launched[0]) return false;
  const char *no = getenv("KZV_NO_LAUNCHER");
  if (no && is(no, "1")) return false;
  bool asked = false, other = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (is(a, "--launcher")) {
      asked = true;
    } else if (is(a, "--gb-install")) {
      asked = true;
      ++i;
    } else if (takes_path_value(a)) {
      ++i;
    } else {
      other = true;
    }
  }
  if (asked) return true;
  if (other) return false;
  cfg_init();
  // This build has no built-in game tables, so only the setting decides.
  return cfg_bool("KZV_SHOW_LAUNCHER") != 0;
}
