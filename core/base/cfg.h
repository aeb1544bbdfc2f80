// The settings store: environment first, then kzv.ini, then the handheld-device defaults, then
// the settings table's default.
#pragma once

#include "platform/plat_types.h"

// One row of the settings table.
struct CfgMeta {
  const char *key;     // without the KZV_ prefix, upper case
  const char *def;     // default value; may be empty
  const char *values;  // "a|b|c" alternatives, "min..max" range, or null for any text
  i32 live;            // 1: a change applies while the game runs; 0: at the next start
};

enum {
  CFG_META_ROWS = 98,
  CFG_KNOWN_KEYS = 236,
  CFG_SECTION_ROWS = 120,
  CFG_KEY_MAX = 63,                 // characters of a key set or reset (longer ones are cut)
  CFG_GAME_DIR_MAX = 768,           // bytes of a game folder path
  CFG_GAME_DIR_MAX_UNITS = 131,     // UTF-16 units of a game folder path
};

// Initialises once: the settings file, the game folder and the device profile.
void cfg_init(void);
// Empties the store and reads the settings file; 1 if it was read (an empty file has no keys),
// 0 if not. A file that is there but cannot be used is logged with its path and the cause; a
// missing one is not.
int cfg_load(const char *path);

// The value of a setting by its full KZV_ name, or null when nothing sets it. Allocation-free;
// a text handed out stays valid for the whole process (until the next cfg_load).
const char *cfg_get(const char *name);
// cfg_get when that gives a non-empty text, else the table default. A key without a row in
// the settings table ends the process: read such keys with cfg_get.
const char *cfg_value(const char *name);
// False only for the exact value "0" (through cfg_value).
int cfg_bool(const char *name);
// cfg_value read as a whole base-10 integer / decimal number; the row's default when it does
// not parse.
int cfg_int(const char *name);
double cfg_double(const char *name);

// Stores a value for a KZV_ name and marks it for the next save. A value or key that cannot be
// written back as one line of kzv.ini is refused and logged.
void cfg_set(const char *name, const char *value);
// Clears the stored values of the keys (with or without KZV_) that the environment does not
// set; a save then removes their lines. Returns how many values were cleared.
int cfg_reset(const char *const *keys, int n);
// The change counter.
u32 cfg_version(void);
// 1 when the process environment sets the full name (even to an empty text).
int cfg_from_env(const char *name);

typedef void (*CfgEachFn)(const char *key, const char *value, int from_env, void *ctx);
// Calls fn for every stored value (from_env 0), then for every known key that the environment
// sets (from_env 1, key without prefix).
void cfg_each_active(CfgEachFn fn, void *ctx);

// The settings table row of a key (with or without KZV_, any case), or null.
const CfgMeta *cfg_meta(const char *key);
// Row i for 0 <= i < CFG_META_ROWS, else null.
const CfgMeta *cfg_meta_at(int i);
// Upper-cases text in place and returns it without a leading KZV_.
char *norm_key(char *text);

// Writes the pending changes into the settings file in use / into path, keeping the file's
// own lines. 1 when the file holds every pending change afterwards, 0 on failure.
int cfg_save(void);
int cfg_save_to(const char *path);
// The result of the last save; 1 before any save.
int cfg_last_save_ok(void);

// The game folder (initialises the store first when it is still unknown).
const char *cfg_game_dir(void);
// 1 when the last game-folder request was rejected.
int cfg_game_dir_invalid(void);
// Records a game folder for the next start in the settings file beside the executable.
int cfg_select_game_dir(const char *path);

// Folder that holds the DMI files (board_vendor, product_name) read to detect a handheld
// device; "/sys/class/dmi/id" unless changed. Changing it forgets an earlier detection.
void cfg_set_dmi_dir(const char *dir);

// A key (without prefix) read as 0 off, 1 on, 2 alternating by rt_ab; the default text
// applies when the setting is missing or empty.
int rt_knob(const char *name, const char *def);
// 0 or 1 for the current block of an A/B comparison (blocks A B B A of KZV_AB seconds).
int rt_ab(void);
// The game-world clock that the A/B blocks follow: microseconds of world time, negative while it
// has not started. Frame pacing keeps that clock but sits above the settings, so it hands the
// clock down here at start-up; until a clock is set (or after NULL) the clock has not started
// and every block is an A block.
typedef i64 (*CfgWorldClockFn)(void);
void cfg_set_world_clock(CfgWorldClockFn fn);
