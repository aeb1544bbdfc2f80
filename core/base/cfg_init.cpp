// Start-up of the settings store: which settings file and game folder are in use, the choice
// of a game folder for the next start, and the handheld-device decision.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg_internal.h"
#include "core/base/host.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"

namespace {

CfgStore &S = cfg_store;
PlatOnce init_once;
char dmi_dir[1024] = "/sys/class/dmi/id";

void copy_text(char *out, size_t cap, const char *text) { snprintf(out, cap, "%s", text); }

const char *last_sep(const char *path) {
  const char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  return a > b ? a : b;
}

// The first line of a DMI file, at most 63 characters, without its line end; false when the
// file cannot be opened or read.
bool dmi_line(const char *name, char *out, size_t cap) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", dmi_dir, name);
  FILE *f = fopen(path, "r");
  if (!f) return false;
  bool ok = fgets(out, (int)cap, f) != nullptr;
  fclose(f);
  if (ok) out[strcspn(out, "\r\n")] = 0;
  return ok;
}

int detect_deck(void) {
  const char *sd = getenv("SteamDeck");
  if (sd && strcmp(sd, "1") == 0) return 1;
  char line[64];
  if (!dmi_line("board_vendor", line, sizeof line) || strcmp(line, "Valve") != 0) return 0;
  if (!dmi_line("product_name", line, sizeof line)) return 0;
  return strcmp(line, "Jupiter") == 0 || strcmp(line, "Galileo") == 0;
}

}  // namespace

void cfg_set_dmi_dir(const char *dir) {
  copy_text(dmi_dir, sizeof dmi_dir, dir ? dir : "/sys/class/dmi/id");
  S.profile.store(-1);
}

int cfg_profile(void) {
  i32 p = S.profile.load(std::memory_order_acquire);
  if (p >= 0) return p;
  const char *name = getenv("KZV_DEVICE_PROFILE");
  if (!name) {
    CfgEntry *e = cfg_find("DEVICE_PROFILE");
    name = e ? e->value.load(std::memory_order_acquire) : nullptr;
  }
  if (name && *name && strcmp(name, "auto") != 0)
    p = strcmp(name, "deck") == 0;
  else
    p = detect_deck();
  S.profile.store(p, std::memory_order_release);
  return p;
}

size_t cfg_utf16_units(const char *text) {
  const unsigned char *p = (const unsigned char *)text;
  size_t units = 0;
  while (*p) {
    unsigned c = *p;
    int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                     : c >= 0xF0 && c <= 0xF4                   ? 4
                                                                                : 0;
    u32 cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    int i = 1;
    for (; i < len && (p[i] & 0xC0) == 0x80; i++) cp = cp << 6 | (p[i] & 0x3F);
    bool valid = len == 1 || (len > 1 && i == len && !(len == 3 && cp < 0x800) &&
                              !(len == 3 && cp >= 0xD800 && cp <= 0xDFFF) &&
                              !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)));
    if (!valid) {  // one replacement character for the byte that starts no valid sequence
      units++;
      p++;
      continue;
    }
    units += len == 4 ? 2 : 1;
    p += len;
  }
  return units;
}

int cfg_resolve_game_dir(const char *path, char *out) {
  if (!path || !*path || strpbrk(path, "\r\n")) return 0;
  int n;
  if (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':')) {
    n = snprintf(out, CFG_GAME_DIR_MAX, "%s", path);
  } else {
    const char *sep = last_sep(S.launcher_ini);
    if (!sep) return 0;
    n = snprintf(out, CFG_GAME_DIR_MAX, "%.*s/%s", (int)(sep - S.launcher_ini), S.launcher_ini,
                 path);
  }
  if (n < 0 || n >= CFG_GAME_DIR_MAX) return 0;
  return cfg_utf16_units(out) <= CFG_GAME_DIR_MAX_UNITS;
}

namespace {

// Removes the temporary files that saves of this settings file left when their process died
// (beside the file and, for a link, beside its target, where saves write).
void clean_stale(const char *ini) {
  int n = plat_file_atomic_cleanup(ini);
  char target[4096];
  if (plat_file_link_target(ini, target, sizeof target) && strcmp(target, ini) != 0)
    n += plat_file_atomic_cleanup(target);
  if (n) rt_log("cfg: removed %d stale temporary files of %s", n, ini);
}

void init_from(const char *exe) {
  if (exe) {
    const char *sep = last_sep(exe);
    size_t dir_len = sep ? (size_t)(sep - exe) : 0;
    snprintf(S.ini_path, sizeof S.ini_path, "%.*s%skzv.ini", (int)dir_len, exe, sep ? "/" : "");
    copy_text(S.launcher_ini, sizeof S.launcher_ini, S.ini_path);
    snprintf(S.game_dir, sizeof S.game_dir, "%.*s", sep ? (int)dir_len : 1, sep ? exe : ".");
  }
  if (S.ini_path[0]) {
    clean_stale(S.ini_path);
    if (cfg_load(S.ini_path)) {
      i32 n = S.n_entries.load();
      rt_log("cfg: read %s: %d keys", S.ini_path, (int)n);
      for (i32 i = 0; i < n; i++) {
        char env[1100];
        if (snprintf(env, sizeof env, "KZV_%s", cfg_entry(i)->key) < (int)sizeof env && getenv(env))
          rt_log("cfg: %s is set in the environment and overrides kzv.ini", env);
      }
    } else if (cfg_load_missing()) {
      rt_log("cfg: no settings file at %s", S.ini_path);
    }  // any other cause was logged with the path by cfg_load
  }
  const char *want = cfg_get("KZV_GAME_DIR");
  if (want && *want) {
    char dir[CFG_GAME_DIR_MAX];
    if (!cfg_resolve_game_dir(want, dir)) {
      S.game_dir_invalid.store(1);
      rt_log("cfg: invalid game directory: maximum %d UTF-16 units, no newlines; using %s",
             CFG_GAME_DIR_MAX_UNITS, S.game_dir);
    } else if (strcmp(dir, S.game_dir) != 0) {
      // The game folder's own kzv.ini replaces the executable folder's settings.
      copy_text(S.game_dir, sizeof S.game_dir, dir);
      snprintf(S.ini_path, sizeof S.ini_path, "%s/kzv.ini", dir);
      clean_stale(S.ini_path);
      cfg_load(S.ini_path);  // a missing file is normal; any other failure is logged
      cfg_add_stored("GAME_DIR", dir);
      rt_log("cfg: game directory %s (settings %s)", S.game_dir, S.ini_path);
    }
  }
  if (cfg_profile() == 1)
    rt_log("cfg: device profile Steam Deck: defaults for the keys kzv.ini does not set "
           "(KZV_DEVICE_PROFILE=desktop turns it off)");
}

struct InitArg {
  const char *exe;
};

void init_body(void *arg) {
  char exe[3072];
  if (arg)
    init_from(((InitArg *)arg)->exe);
  else
    init_from(plat_exe_path(exe, sizeof exe) ? exe : nullptr);
}

}  // namespace

void cfg_init(void) { plat_once(&init_once, init_body, nullptr); }

void cfg_init_from(const char *exe_path) {
  InitArg arg = {exe_path};
  plat_once(&init_once, init_body, &arg);
}

const char *cfg_game_dir(void) {
  if (!S.game_dir[0]) cfg_init();
  return S.game_dir;
}

int cfg_game_dir_invalid(void) { return S.game_dir_invalid.load(); }

int cfg_select_game_dir(const char *path) {
  cfg_init();
  if (getenv("KZV_GAME_DIR")) return 0;
  char dir[CFG_GAME_DIR_MAX];
  if (!cfg_resolve_game_dir(path, dir)) {
    S.game_dir_invalid.store(1);
    rt_log("cfg: game directory rejected: maximum %d UTF-16 units, no newlines",
           CFG_GAME_DIR_MAX_UNITS);
    return 0;
  }
  S.game_dir_invalid.store(0);
  if (!S.launcher_ini[0]) {
    S.save_ok.store(0);
    return 0;
  }
  if (!cfg_save_to(S.ini_path)) return 0;
  // Recorded in the executable folder's file; the whole change is one writer's step so a
  // failed save can put the previous state back exactly.
  plat_mutex_lock(&S.set_lock);
  CfgEntry *e = cfg_find("GAME_DIR");
  char *old_value = e ? e->value.load() : nullptr;
  i32 old_dirty = e ? e->dirty : 0, old_removed = e ? e->removed : 0;
  char name[] = "KZV_GAME_DIR";
  cfg_set_locked(name, dir);
  int ok = cfg_save_locked(S.launcher_ini);
  if (!ok) {
    // An entry that was not there before stays as one without a value, which reads, saves and
    // resets exactly like no entry. Readers may hold the texts, so nothing is freed, and the old
    // value comes back as a copy: the text itself may be among the retired ones already.
    if (!e) e = cfg_find("GAME_DIR");
    cfg_retire(e->value.exchange(old_value ? cfg_strdup(old_value) : nullptr));
    e->dirty = old_dirty;
    e->removed = old_removed;
  }
  plat_mutex_unlock(&S.set_lock);
  return ok;
}
