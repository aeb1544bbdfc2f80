/*
 * Settles where the game's folders lie: a setting wins, then the usual folder beside the game if
 * it is there, then the caller's fallback. The paths live in static buffers, so a later
 * portable_paths call overwrites what an earlier one handed out.
 */
#include <cstdio>

#include "core/base/cfg.h"
#include "core/boot/rt_entry.h"
#include "platform/platform.h"

namespace {

char pp_exefs[2048], pp_romfs[2048], pp_profile[2048];

bool path_exists(const char *p) { return plat_file_exists(p) || plat_dir_exists(p); }

}  // namespace

const char *portable_path(const char *dir, const char *key, const char *sub, const char *must, char *out,
                          const char *fallback) {
  const char *v = cfg_get(key);
  if (v && v[0]) {
    // v[1] can be read because v is not empty. A relative value hangs below dir: "data" with dir
    // "/g" gives "/g/data". Either way the path is returned without asking whether it exists.
    bool absolute = v[0] == '/' || v[0] == '\\' || (v[1] == ':');
    if (absolute) {
      snprintf(out, 2048, "%s", v);
    } else {
      snprintf(out, 2048, "%s/%s", dir, v);
    }
    return out;
  }
  snprintf(out, 2048, "%s/%s", dir, sub);
  if (!must) return plat_dir_exists(out) ? out : fallback;
  char inside[4200];
  snprintf(inside, sizeof inside, "%s/%s", out, must);
  return path_exists(inside) ? out : fallback;
}

void portable_paths(RtConfig *c) {
  const char *dir = cfg_game_dir();
  c->exefs = portable_path(dir, "KZV_EXEFS", "exefs", "main.xdsc", pp_exefs, c->exefs);
  c->romfs = portable_path(dir, "KZV_ROMFS", "romfs", nullptr, pp_romfs, c->romfs);
  c->profile = portable_path(dir, "KZV_PROFILE_DIR", "profile", ".", pp_profile, c->profile);
  // The profile is the one folder that is created when missing, because a run has to write there.
  if (!c->profile || !c->profile[0]) {
    snprintf(pp_profile, sizeof pp_profile, "%s/profile", dir);
    plat_file_mkdir_p(pp_profile);
    c->profile = pp_profile;
  }
}

const char *exefs_not_found(char *out, size_t n) {
  char exefs[2100];
  snprintf(exefs, sizeof exefs, "%s/exefs", cfg_game_dir());
  if (plat_dir_exists(exefs)) {
    snprintf(out, n, "%s/main.xdsc does not exist", exefs);
  } else {
    snprintf(out, n, "%s %s", exefs, plat_file_exists(exefs) ? "is a file, not a folder" : "does not exist");
  }
  return out;
}
