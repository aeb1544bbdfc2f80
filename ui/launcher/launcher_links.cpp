// One-click links from the mod site, the URL scheme that brings them, and the desktop shortcut.
#include "ui/launcher/launcher_links.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "platform/platform.h"
#include "ui/launcher/launcher.h"
#include "ui/launcher/mods_browse.h"
#include "ui/text/ui_text.h"

namespace {

// Checks one-click links by strict prefix and number matching, and passes a good one's ids to the
// mod browser. A flag then remembers that a link was accepted. Scheme registration and the desktop
// shortcut share one choice of program path.
constexpr const char *kScheme = "kzv-doduzo";
constexpr const char *kPrefix = "kzv-doduzo:";
// The mod site's file downloads: "<kDownload><file id>,Mod,<mod id>".
constexpr const char *kDownload = "https://gamebanana.com/mmdl/";

bool gb_open;

// A decimal number above 0 that fits an int at *p, which moves past it.
bool number(const char **p, int *out) {
  long long v = 0;
  const char *s = *p;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s - '0');
    // Tested after each digit, so v is at most INT_MAX before the next multiplication and cannot
    // overflow: 2147483648 is refused at its last digit.
    if (v > INT_MAX) return false;
    s++;
  }
  // No digits at all, or a value of 0, fails with *p and *out untouched.
  if (s == *p || v <= 0) return false;
  *out = (int)v;
  *p = s;
  return true;
}

// APPIMAGE when set and shorter than limit, else the executable's path.
bool program_path(char *out, size_t cap, size_t limit) {
  char app[4096];
  const size_t n = plat_getenv("APPIMAGE", app, sizeof app);
  // The limit binds only the APPIMAGE path; the executable's path is bounded by cap alone.
  if (n > 0 && n < limit && n < sizeof app) {
    snprintf(out, cap, "%s", app);
    return true;
  }
  return plat_exe_path(out, cap) != 0;
}

}  // namespace

bool link_parse(const char *link, int *mod, int *file) {
  if (!link) return false;
  const char *p = link;
  if (strncmp(p, kPrefix, strlen(kPrefix)) == 0) p += strlen(kPrefix);
  if (strncmp(p, kDownload, strlen(kDownload)) != 0) return false;
  p += strlen(kDownload);
  int f = 0, m = 0;
  if (!number(&p, &f) || strncmp(p, ",Mod,", 5) != 0) return false;
  p += 5;
  // The link must end right after the mod id. An ending of "12,Mod,34" gives file 12 and mod 34,
  // and the outputs are written only once the whole link has matched.
  if (!number(&p, &m) || *p) return false;
  *mod = m;
  *file = f;
  return true;
}

void launcher_gb_install(const char *link) {
  int mod = 0, file = 0;
  if (!link_parse(link, &mod, &file)) {
    rt_log("launcher: not a GameBanana 1-Click link, ignored: %.200s", link ? link : "");
    return;
  }
  gb_open = true;
  mods_browse_open(mod, file);
  rt_log("launcher: GameBanana 1-Click: mod %d, file %d", mod, file);
}

bool launcher_gb_open(void) { return gb_open; }

bool launcher_register_scheme(void) {
  char path[4096];
  if (!program_path(path, sizeof path, sizeof path)) return false;
  if (!plat_url_scheme(kScheme, "Torvale PC mods", path, "--gb-install")) {
    rt_log("launcher: the kzv-doduzo: links (GameBanana 1-Click) could not be registered");
    return false;
  }
  return true;
}

bool make_shortcut(const char *exe_dir, char *note, size_t cap) {
  char target[4096], out[1100] = "";
  const bool ok = program_path(target, sizeof target, 1100) &&
                  plat_desktop_shortcut("Torvale", target, exe_dir, out, sizeof out);
  // The shortcut call is skipped when no program path was found. The success text serves as a
  // format, so it may hold only one "%s", for the path in out.
  if (ok)
    snprintf(note, cap, menu_text(UI_LAUNCH_SHORTCUT_DONE), out);
  else
    snprintf(note, cap, "%s", menu_text(UI_LAUNCH_SHORTCUT_FAILED));
  rt_log("launcher: desktop shortcut %s %s", ok ? "made:" : "failed", ok ? out : "");
  return ok;
}
