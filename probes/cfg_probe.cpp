// --probe-cfg: the settings store without a game, a GPU or a window: reading kzv.ini, the
// precedence of environment, file and stored values, saving that keeps the user's file
// intact, the settings table, resets, the save status, the input mapping (in
// cfg_probe_input.cpp), the typed readers and every default. Failures go to standard error as
// "FAIL cfg: ..."; the verdict is the last line on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "platform/plat_file.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"
#include "probes/cfg_probe_int.h"
#include "probes/probes.h"

namespace {

// Exercises the settings store on a scratch ini beside the executable and counts each mismatch in
// fails. probe_cfg builds the paths, shield puts the user's variables aside, the groups run, and
// unshield restores the variables. The groups share the store, the scratch file and the
// environment, so their order matters: save_status, for one, starts from the last save made by
// reset. A group that needs a known start writes or deletes the file and loads it again.
int fails;
char ini_path[4096];  // cfg-probe.ini beside the executable
char bad_path[4096];  // the same name in a folder that does not exist
char under_file[4200];  // a path below the probe file: a regular file is no folder

// The UTF-8 byte-order mark. As a literal of its own it ends the last hex escape, which would
// otherwise take in a hex digit that follows.
#define BOM "\xEF\xBB\xBF"

// Most lines stand for one rule checked in reading(): spaces around a key, mixed case, quotes, the
// KZV_ prefix, an empty value, a repeated key and an unknown one. The text uses CRLF and ends
// without a line break.
const char INI[] = BOM
    "# comment\r\n"
    "; another comment\r\n"
    "[display]\r\n"
    "  fullscreen = 0  \r\n"
    "Picture_Fit=stretch\r\n"
    "[Display]\r\n"
    "GPU_name = \"My GPU 1\"\r\n"
    "KZV_Locale = de-DE\r\n"
    "lang =\r\n"
    "trace = a\r\n"
    "trace = b\r\n"
    "no_such_setting = 1\r\n"
    "no equals sign\r\n"
    "last = no newline at the end";
// Pins the byte length without the terminating zero, so an edit or a changed line ending in the
// text stops the build until the number is updated.
static_assert(sizeof INI - 1 == 234);

// The input of saving(), with a different situation for each key that it sets: fullscreen has an
// active line, motion only a commented example, rumble_strength a section but no line, and volume
// not even a section. The last line has no line break.
const char BEFORE[] = BOM
    "# my settings\r\n"
    "[display]\r\n"
    "  FULLSCREEN = 1\r\n"
    "; keep this\r\n"
    "\r\n"
    "[input]\r\n"
    "# Gamepad motion controls (0 = off) and vibration (0 = off).\r\n"
    "# motion = 1\r\n"
    "# rumble = 1\r\n"
    "rumble_curve = 0.6\r\n"
    "\r\n"
    "[files]\r\n"
    "romfs_mods = C:\\mods";
static_assert(sizeof BEFORE - 1 == 212);

// What the save must make of BEFORE, byte for byte. The fullscreen line keeps its indent and upper
// case, motion goes right below its commented example, and rumble_strength goes to the end of its
// section, ahead of the blank line. The unfinished last line is closed before [audio] is appended,
// and the new lines use CRLF like the rest.
const char AFTER[] = BOM
    "# my settings\r\n"
    "[display]\r\n"
    "  FULLSCREEN = 0\r\n"
    "; keep this\r\n"
    "\r\n"
    "[input]\r\n"
    "# Gamepad motion controls (0 = off) and vibration (0 = off).\r\n"
    "# motion = 1\r\n"
    "motion = 0\r\n"
    "# rumble = 1\r\n"
    "rumble_curve = 0.6\r\n"
    "rumble_strength = 80\r\n"
    "\r\n"
    "[files]\r\n"
    "romfs_mods = C:\\mods\r\n"
    "\r\n"
    "[audio]\r\n"
    "volume = 40\r\n";
static_assert(sizeof AFTER - 1 == 272);

// Serves both as the starting file of reset() and as the exact text that must be left once the
// volume line is removed.
const char RBASE[] = "[audio]\n# volume = 100\n[input]\nmotion = 0\n";
static_assert(sizeof RBASE - 1 == 42);
// RBASE with one more line, an active key without a value. Dropping just that line must give RBASE
// again.
const char REMPTY[] = "[audio]\n# volume = 100\nvolume =\n[input]\nmotion = 0\n";
static_assert(sizeof REMPTY - 1 == 51);

void check(bool ok, const char *words) { probe_cfg_check(ok, words); }

// A null want means that the setting must be unset. A null got never matches a text, not even an
// empty one.
bool is(const char *got, const char *want) {
  return want ? got && strcmp(got, want) == 0 : got == nullptr;
}

// A case whose environment could not be set up would test nothing: it fails by name instead.
void env(const char *name, const char *value) {
  if (!plat_setenv(name, value)) check(false, "the environment cannot be changed");
}

// A null value removes the variable. It goes through env() so that a failed removal is reported
// too.
void unset(const char *name) { env(name, nullptr); }

bool write(const char *text) { return plat_file_write(ini_path, text, strlen(text)) == 1; }

// The probe file's text ("" when it cannot be read); the caller frees it.
char *read_back(void) {
  u64 size = 0;
  char *text = plat_file_read(ini_path, &size);
  // The fallback is a heap copy, so callers can free the result in either case. They also compare
  // it with strcmp and strstr, so the text read must end in a zero byte.
  return text ? text : strdup("");
}

bool file_is(const char *want) {
  char *text = read_back();
  bool same = strcmp(text, want) == 0;
  free(text);
  return same;
}

// Callers start the part with a line break to find active lines only: "\nvolume = 40\n" does not
// match a line that begins with "# ".
bool file_has(const char *part) {
  char *text = read_back();
  bool found = strstr(text, part) != nullptr;
  free(text);
  return found;
}

void reading(void) {
  check(write(INI), "write the probe ini");
  check(cfg_load(ini_path) == 1, "load the probe ini");
  check(is(cfg_get("KZV_FULLSCREEN"), "0"), "value read, whitespace trimmed, lower-case key");
  check(is(cfg_get("KZV_PICTURE_FIT"), "stretch"), "key without spaces, mixed case");
  check(is(cfg_get("KZV_GPU_NAME"), "My GPU 1"), "quoted value, section ignored");
  check(is(cfg_get("KZV_LOCALE"), "de-DE"), "KZV_ prefix accepted in the file");
  check(is(cfg_get("KZV_LANG"), nullptr), "empty value is unset");
  check(is(cfg_get("KZV_TRACE"), "b"), "later line wins");
  check(is(cfg_get("KZV_SHARPNESS"), nullptr), "absent key is NULL");
  check(is(cfg_get("KZV_comment"), nullptr), "comment is not a key");
  check(is(cfg_get("KZV_NO_SUCH_SETTING"), "1"), "unknown key is still readable");
  // The variable is set while the file still says 0, and removed again below, which shows that the
  // override hides the file's value without replacing it.
  env("KZV_FULLSCREEN", "1");
  check(is(cfg_get("KZV_FULLSCREEN"), "1"), "environment overrides the file");
  unset("KZV_FULLSCREEN");
  check(is(cfg_get("KZV_FULLSCREEN"), "0"), "file value returns when the variable is removed");
  // Loading replaces what the store held: with the file gone the call returns 0 and the fullscreen
  // value read before must vanish.
  plat_file_delete(ini_path);
  check(cfg_load(ini_path) == 0, "missing file is not an error");
  check(is(cfg_get("KZV_FULLSCREEN"), nullptr), "missing file leaves no keys");
}

void saving(void) {
  check(write(BEFORE), "write the save ini");
  check(cfg_load(ini_path) == 1, "load the save ini");
  // The difference is taken in unsigned arithmetic, so four calls give 4 even if the counter
  // wraps. The values set differ from those in the file.
  u32 v0 = cfg_version();
  cfg_set("KZV_FULLSCREEN", "0");
  cfg_set("KZV_MOTION", "0");
  cfg_set("KZV_RUMBLE_STRENGTH", "80");
  cfg_set("KZV_VOLUME", "40");
  check(cfg_version() - v0 == 4, "cfg_set bumps the version");
  check(is(cfg_get("KZV_FULLSCREEN"), "0") && is(cfg_get("KZV_VOLUME"), "40"),
        "cfg_set values are read back at once");
  check(cfg_save_to(ini_path) == 1, "cfg_save_to writes");
  // The saved text goes to standard error on a mismatch, since the check's words alone would not
  // show which line is wrong.
  if (!file_is(AFTER)) {
    check(false, "saved file: changed line replaced, comments kept, missing keys under their sections");
    char *text = read_back();
    fprintf(stderr, "---- saved:\n%s\n----\n", text);
    free(text);
  }
  // The second save has nothing pending, so it must not add the new lines or sections a second
  // time.
  check(cfg_save_to(ini_path) == 1, "a save with nothing changed");
  check(file_is(AFTER), "a save with nothing changed keeps the file");
  // Loading again drops the values held in memory, so the checks below prove what is in the file.
  cfg_load(ini_path);
  check(is(cfg_get("KZV_FULLSCREEN"), "0") && is(cfg_get("KZV_MOTION"), "0") &&
            is(cfg_get("KZV_RUMBLE_STRENGTH"), "80") && is(cfg_get("KZV_VOLUME"), "40") &&
            is(cfg_get("KZV_ROMFS_MODS"), "C:\\mods"),
        "the saved file reads back");
  // Taken while the value is 40. The store must neither free nor overwrite this text when cfg_set
  // stores 90 below, because callers may still hold such pointers.
  const char *kept = cfg_get("KZV_VOLUME");
  env("KZV_VOLUME", "70");
  // Stores 90 although the variable hides it; the value shows up once the variable is removed.
  cfg_set("KZV_VOLUME", "90");
  check(cfg_from_env("KZV_VOLUME") && is(cfg_get("KZV_VOLUME"), "70"), "environment wins over cfg_set");
  check(is(kept, "40"), "a pointer cfg_get handed out stays valid after cfg_set");
  unset("KZV_VOLUME");
  check(!cfg_from_env("KZV_VOLUME") && is(cfg_get("KZV_VOLUME"), "90"),
        "cfg_set value returns without the variable");
  plat_file_delete(ini_path);
  check(cfg_save_to(ini_path) == 1, "cfg_save_to creates a missing file");
  // Only volume was changed since the last load, so the new file holds that key alone. With no old
  // file to follow, the lines end in a plain line feed.
  check(file_is("[audio]\nvolume = 90\n"), "new file: the section and the key");
}

void table(void) {
  // Each lookup is tested for null before its fields are read, so a missing entry fails its check
  // instead of crashing the probe.
  const CfgMeta *m = cfg_meta("MOTION");
  check(m && is(m->def, "1") && m->live, "meta: motion defaults to 1 and is live");
  m = cfg_meta("ASYNC_PREEMPT");
  check(m && is(m->values, "0|1|2") && !m->live, "meta: async_preempt takes 0|1|2 and needs a restart");
  m = cfg_meta("kzv_vk_present");
  // The lookup accepts a lower-case name with the prefix, but the entry's own key is in upper case
  // without it.
  check(m && is(m->key, "VK_PRESENT") && is(m->values, "mailbox|fifo|immediate") && m->live,
        "meta: prefix and case are accepted");
  m = cfg_meta("RUMBLE_STRENGTH");
  check(m && is(m->def, "130") && is(m->values, "0..300"), "meta: rumble strength 130 in 0..300");
  m = cfg_meta("PERF_OVERLAY");
  check(m && is(m->def, "off") && is(m->values, "off|fps|full") && m->live,
        "meta: perf_overlay is live, off by default");
  check(!cfg_meta("BIND_A") && !cfg_meta("FPS_COUNTER") && !cfg_meta("NO_SUCH"),
        "meta: keys the menu does not show are NULL");
}

void reset(void) {
  const char *volume[] = {"VOLUME"};
  // cfg_reset skips keys that the environment sets, so the variable must be gone before the counts
  // below can be 1.
  unset("KZV_VOLUME");
  check(write(RBASE), "write the reset ini");
  check(cfg_load(ini_path) == 1, "load the reset ini");
  cfg_set("KZV_VOLUME", "40");
  check(cfg_save_to(ini_path) == 1 && cfg_last_save_ok(), "reset: volume saved");
  check(file_has("\nvolume = 40\n"), "reset: the active line is in the file");
  u32 v0 = cfg_version();
  // The result counts the keys that were really reset: 1 here, 0 when the same call is repeated
  // below.
  check(cfg_reset(volume, 1) == 1, "reset: one key reset");
  check(cfg_version() != v0 && !cfg_get("KZV_VOLUME"), "reset: the value is gone in memory, the version moved");
  check(cfg_reset(volume, 1) == 0, "reset: a key already reset counts 0");
  check(cfg_save_to(ini_path) == 1, "reset: save");
  // The reset reaches the file only with the save, which removes the active line and must leave
  // the other bytes as they were.
  check(file_is(RBASE) && file_has("# volume = 100"),
        "reset: no active volume line, the commented example and the other keys stay");
  // This value was never saved, so the reset has no line in the file to remove and only drops it
  // from memory.
  cfg_set("KZV_VOLUME", "55");
  check(cfg_reset(volume, 1) == 1 && !cfg_get("KZV_VOLUME"), "reset: a value set after a save resets too");
  // Setting the key again cancels the pending removal; otherwise the save would delete the line
  // instead of writing 60.
  cfg_set("KZV_VOLUME", "60");
  check(cfg_save_to(ini_path) == 1 && is(cfg_get("KZV_VOLUME"), "60"),
        "reset then set before the save: the set wins");
  check(file_has("\nvolume = 60\n"), "reset then set: the new line is written");
  bool written = write(REMPTY);
  check(written && cfg_load(ini_path) == 1 && !cfg_get("KZV_VOLUME"), "reset: load an ini with an empty value");
  // An empty value already reads as unset, so the count is 0, yet the reset must still mark the
  // line for removal by the next save.
  int n = cfg_reset(volume, 1);
  check(n == 0 && cfg_save_to(ini_path) == 1, "reset: an empty-valued key saves");
  check(file_is(RBASE), "reset: the empty-valued line is gone");
  cfg_set("KZV_VOLUME", "60");
  check(cfg_save_to(ini_path) == 1, "reset: volume 60 again for the environment case");
  cfg_load(ini_path);
  check(is(cfg_get("KZV_VOLUME"), "60"), "reset: reload");
  env("KZV_VOLUME", "70");
  // With the variable at 70 the key is skipped: the count is 0, and neither the stored 60 nor its
  // line in the file may change.
  check(cfg_reset(volume, 1) == 0, "reset: an environment-set key is skipped");
  unset("KZV_VOLUME");
  check(is(cfg_get("KZV_VOLUME"), "60"), "reset: the skipped key keeps its value");
  check(cfg_save_to(ini_path) == 1, "reset: save after a skip");
  check(file_has("\nvolume = 60\n"), "reset: the skipped key keeps its file line");
}

void save_status(void) {
  // Looks at the status left by the last save in reset(), so this group has to follow it.
  check(cfg_last_save_ok() == 1, "save status: ok after a good save");
  cfg_set("KZV_VOLUME", "20");
  // The folder in this path does not exist, and the save must fail rather than create it. The new
  // value stays in memory.
  check(cfg_save_to(bad_path) == 0 && cfg_last_save_ok() == 0 && is(cfg_get("KZV_VOLUME"), "20"),
        "save status: an unwritable path fails, the value stays");
  // A read-only attribute stops neither a rename over the file nor the superuser, so the
  // unwritable target is a path below a regular file.
  cfg_set("KZV_VOLUME", "21");
  check(write(RBASE), "write the ini beside the unwritable path");
  check(cfg_save_to(under_file) == 0 && cfg_last_save_ok() == 0 && is(cfg_get("KZV_VOLUME"), "21"),
        "save status: a path below a regular file fails, cfg_get returns the new value");
  check(file_is(RBASE), "save status: the failed save left the file alone");
  // The failed saves must leave the change pending. If they marked it as written, this retry would
  // report success without putting 21 into the file.
  check(cfg_save_to(ini_path) == 1 && cfg_last_save_ok() == 1, "save status: the retry after the failure works");
  check(file_has("\nvolume = 21\n"), "save status: the retried save wrote the value");
  // Leaves no scratch file and an empty store behind for the groups that follow.
  plat_file_delete(ini_path);
  cfg_load(ini_path);
}

// Covers the readers that fall back to the table: with nothing in the environment or the store
// they return the default, converted to the type asked for.
void typed_readers(void) {
  cfg_load(ini_path);
  unset("KZV_PIPE_PREBUILD");
  unset("KZV_MOUSE_SENS");
  unset("KZV_FREE_CORES");
  check(cfg_bool("KZV_PIPE_PREBUILD") == 1, "default: unset PIPE_PREBUILD is on");
  check(is(cfg_value("KZV_VK_PRESENT"), "mailbox") && cfg_int("KZV_SPLIT_DRAWS") == 64,
        "default: text and integer");
  env("KZV_MOUSE_SENS", "2.5");
  check(cfg_double("KZV_MOUSE_SENS") == 2.5, "double: the environment value");
  // Text that is no number must give the table's default of 1, not the 0 that a plain conversion
  // would return.
  env("KZV_MOUSE_SENS", "fast");
  check(cfg_double("KZV_MOUSE_SENS") == 1, "double: a value that does not parse gives the default");
  unset("KZV_MOUSE_SENS");
  cfg_set("KZV_MOUSE_SENS", "3");
  // The same stored text "3" is read as both types.
  check(cfg_double("KZV_MOUSE_SENS") == 3 && cfg_int("KZV_MOUSE_SENS") == 3,
        "a cfg_set value beats the default");
  check(!cfg_bool("KZV_FREE_CORES"), "free_cores unset: off");
  env("KZV_FREE_CORES", "0");
  check(!cfg_bool("KZV_FREE_CORES"), "free_cores 0 gives the same as unset");
  env("KZV_FREE_CORES", "1");
  check(cfg_bool("KZV_FREE_CORES"), "free_cores 1: on");
  unset("KZV_FREE_CORES");
}

// The default is inside a "min..max" range (bounds read as whole numbers) or one of the
// "|"-separated alternatives.
bool allowed(const char *def, const char *values) {
  if (const char *dots = strstr(values, "..")) {
    // For "0..300" the first strtol stops at the dots and gives 0, the second starts behind them
    // and gives 300, so a default of 130 passes. The default itself may have a fraction.
    double d = strtod(def, nullptr);
    return d >= (double)strtol(values, nullptr, 10) && d <= (double)strtol(dots + 2, nullptr, 10);
  }
  size_t n = strlen(def);
  for (const char *p = values; *p;) {
    const char *bar = strchr(p, '|');
    size_t len = bar ? (size_t)(bar - p) : strlen(p);
    // The lengths must agree first, since the alternatives are not terminated: without that test
    // "f" would match the start of "fps". An empty default matches nothing.
    if (len == n && n && strncmp(p, def, n) == 0) return true;
    if (!bar) break;
    p = bar + 1;
  }
  return false;
}

void defaults(void) {
  // Drops the mouse setting that typed_readers() left in the store, which would otherwise hide its
  // default.
  cfg_load(ini_path);
  int walked = 0;
  for (int i = 0; const CfgMeta *m = cfg_meta_at(i); i++) {
    // Entries without a default have nothing to compare and do not count as walked.
    if (!*m->def) continue;
    char name[80];
    snprintf(name, sizeof name, "KZV_%s", m->key);
    // Removes the variable for good within the run; where the user had set it, unshield() puts it
    // back.
    unset(name);
    check(is(cfg_value(name), m->def), "cfg_value returns the table default");
    if (m->values && !allowed(m->def, m->values)) {
      fprintf(stderr, "FAIL cfg: default '%s' of %s is not one of its values '%s'\n", m->def, m->key,
              m->values);
      fails++;
    }
    walked++;
  }
  // Without a lower limit an empty table would pass, as the loop would check nothing.
  check(walked >= 30, "the defaults table was walked");
}

// The user's own settings must not decide the checks: every KZV_ variable the store knows (and
// the unknown names the checks read), the handheld-device signs in the environment, and a device
// profile decided from the user's kzv.ini or the machine's DMI files. They are set aside for the
// run and put back afterwards.
struct SavedVar {
  char name[80];
  char *value;
};
// The known keys plus room for the few extra names that shield() adds.
SavedVar saved[CFG_KNOWN_KEYS + 8];
int n_saved;

// Copies the value before removing the variable, because the text getenv returns belongs to the
// environment. A variable that is not set leaves no entry, so it is not created later.
void set_aside(const char *name) {
  const char *v = getenv(name);
  if (!v || n_saved == (int)(sizeof saved / sizeof saved[0])) return;
  SavedVar &s = saved[n_saved++];
  snprintf(s.name, sizeof s.name, "%s", name);
  s.value = strdup(v);
  unset(name);
}

// The known keys that the environment sets, as full names.
struct EnvNames {
  char name[CFG_KNOWN_KEYS][80];
  int n;
};

// Only collects names while the store walks its keys. The variables are removed after the walk, so
// the environment does not change under it.
void note_env(const char *key, const char *, int from_env, void *ctx) {
  EnvNames *e = (EnvNames *)ctx;
  if (from_env && e->n < CFG_KNOWN_KEYS) snprintf(e->name[e->n++], sizeof e->name[0], "KZV_%s", key);
}

void shield(const char *dir) {
  n_saved = 0;
  // Static to keep a table of 80 bytes a key off the stack. It outlives the call, hence the count
  // is cleared by hand.
  static EnvNames env;
  env.n = 0;
  cfg_each_active(note_env, &env);
  for (int i = 0; i < env.n; i++) set_aside(env.name[i]);
  // The walk above reports only keys the store knows, so these names have to be listed.
  const char *others[] = {"KZV_comment", "KZV_NO_SUCH_SETTING", "SteamDeck"};
  for (const char *name : others) set_aside(name);
  // The user's settings leave the store, and no DMI files are found: the device is decided by
  // the probe's own settings alone.
  cfg_load(bad_path);
  char dmi[4200];
  snprintf(dmi, sizeof dmi, "%s/no-such-dir", dir);
  cfg_set_dmi_dir(dmi);
}

// Restores the recorded variables and frees their copies. It must come after the last group, since
// the groups set and remove some of the same names.
void unshield(void) {
  for (int i = 0; i < n_saved; i++) {
    env(saved[i].name, saved[i].value);
    free(saved[i].value);
  }
  n_saved = 0;
  cfg_set_dmi_dir(nullptr);
}

}  // namespace

// Silent on success. It lies outside the unnamed namespace, so the input mapping checks in the
// other source can add to the same count.
void probe_cfg_check(bool ok, const char *words) {
  if (ok) return;
  fprintf(stderr, "FAIL cfg: %s\n", words);
  fails++;
}

int probe_cfg(void) {
  char exe[4096];
  if (!plat_exe_path(exe, sizeof exe)) return 1;
  char *sep = strrchr(exe, '/');
  if (sep) *sep = 0;
  // Without a slash in the path the current folder is used.
  const char *dir = sep ? exe : ".";
  snprintf(ini_path, sizeof ini_path, "%s/cfg-probe.ini", dir);
  snprintf(bad_path, sizeof bad_path, "%s/no-such-dir/cfg-probe.ini", dir);
  // Uses the scratch file as if it were a folder, so saving there has to fail.
  snprintf(under_file, sizeof under_file, "%s/cfg-probe.ini", ini_path);
  fails = 0;
  // Needs bad_path, so the paths are built first; it must precede the groups, which would
  // otherwise see the user's own settings.
  shield(dir);

  unset("KZV_LOCALE");
  unset("KZV_FULLSCREEN");
  unset("KZV_PICTURE_FIT");
  unset("KZV_SHARPNESS");
  reading();
  unset("KZV_MOTION");
  unset("KZV_VOLUME");
  unset("KZV_RUMBLE_STRENGTH");
  saving();
  table();
  reset();
  save_status();
  probe_cfg_input();
  typed_readers();
  defaults();
  unshield();
  printf("probe-cfg: %s\n", fails ? "FAIL" : "ok");
  // Pushes the verdict out at once, so it is not left in the buffer if the process ends without a
  // normal exit.
  fflush(stdout);
  return fails ? 1 : 0;
}
