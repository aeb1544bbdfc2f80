// Internals shared by the settings store's sources (and their tests); not for other
// components.
#pragma once

#include <atomic>

#include "core/base/cfg.h"
#include "platform/plat_thread.h"

// One stored setting. Readers take no lock: an entry is filled before it is published (in the
// key index and by n_entries), and a value is replaced by publishing a new copy; a replaced
// value is never freed during the run.
struct CfgEntry {
  char *key;                  // upper case, without KZV_
  std::atomic<char *> value;  // null after a reset
  i32 dirty;                  // changed since the last successful save (under set_lock)
  i32 removed;                // reset: a save removes the key's lines (under set_lock)
};

enum {
  // The store grows in blocks that never move, so a reader's entry stays where it is: block 0
  // holds the first CFG_BLOCK0 entries, block b >= 1 the next CFG_BLOCK0 << (b - 1).
  CFG_BLOCK0 = 512,
  CFG_BLOCKS = 24,  // room for 2^31 entries
  // A settings file with more distinct keys than this is not used: it is no hand-written file,
  // and keeping it would cost memory in proportion.
  CFG_FILE_KEYS_MAX = 1 << 20,
  // Unknown keys and lines without '=' each logged by name per file; the rest are counted.
  CFG_FILE_NOTES_MAX = 20,
};

// Open-addressed index from key (hashed upper case) to entry: slot holds entry index + 1, 0 when
// empty. Replaced by a larger copy as the store grows; an old copy stays readable until the
// next cfg_load.
struct CfgIndex {
  u32 mask;  // slots - 1, slots a power of two
  std::atomic<i32> *slot;
  CfgIndex *older;  // the copies it replaced
};

struct CfgStore {
  std::atomic<CfgEntry *> block[CFG_BLOCKS];
  std::atomic<CfgIndex *> index;
  std::atomic<i32> n_entries;
  std::atomic<u32> version;
  PlatMutex set_lock;  // serialises writers
  char ini_path[3072];      // the settings file in use
  char launcher_ini[3072];  // the settings file beside the executable
  char game_dir[2048];
  std::atomic<i32> game_dir_invalid;
  std::atomic<i32> profile;  // handheld device: -1 not yet known, 0 no, 1 yes
  std::atomic<i32> save_ok;
};

extern CfgStore cfg_store;

struct CfgSection {
  const char *key;
  const char *section;
};

extern const CfgMeta cfg_metas[CFG_META_ROWS];
extern const char *const cfg_known[CFG_KNOWN_KEYS];
extern const CfgSection cfg_sections[CFG_SECTION_ROWS];

// 1 when key (upper case, no prefix) is among the known keys.
int cfg_is_known(const char *key);
// The section a new line of key is written under, or null.
const char *cfg_section_of(const char *key);

// A copy of text, or the end of the process when memory is exhausted.
char *cfg_strdup(const char *text);
// Keeps a replaced text (null is ignored) valid for readers until the next cfg_load frees it.
// Called by one writer at a time.
void cfg_retire(char *text);
// Entry i (0 <= i < n_entries).
CfgEntry *cfg_entry(i32 i);
// The entry whose key equals text ignoring the case of text, or null. Readers may call it
// without the lock.
CfgEntry *cfg_find(const char *text);
// Stores a value read from a file (not dirty): replaces an entry's value or appends one.
void cfg_add_stored(const char *key, const char *value);
// Why the last cfg_load read no file: "" after a success, else a clause to put after the path.
const char *cfg_load_error(void);
// 1 when the last cfg_load found no file at its path (the normal case of no settings file).
int cfg_load_missing(void);
// Writers' bodies, called with set_lock held.
void cfg_set_locked(const char *name, const char *value);
int cfg_save_locked(const char *path);

// Handheld-device decision (cached): 1 yes, 0 no.
int cfg_profile(void);

// cfg_init with a given executable path (null: the path is unknown) in place of the real one.
void cfg_init_from(const char *exe_path);
// Resolves a game folder (absolute, or relative to the folder of the executable's settings
// file). 1 with the folder in out (CFG_GAME_DIR_MAX bytes), 0 when rejected.
int cfg_resolve_game_dir(const char *path, char *out);
// Length of UTF-8 text in UTF-16 units (a broken sequence counts as one replacement).
size_t cfg_utf16_units(const char *text);

// The A/B block decision for a world time and block length: 0 or 1.
int cfg_ab_block(i64 world_us, i64 block_us, int invert);
