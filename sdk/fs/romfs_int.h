// Internals of the game data file system: the index, the overlay table, what the mount and
// the resolution overlay share, and the hooks the tests use.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/plat_fs.h"
#include "platform/plat_types.h"
#include "sdk/fs/pack.h"

// One row of the index block.
struct RomfsEntry {
  u64 offset;  // where the file's bytes lie in the package; 0 for loose files
  u64 size;
  u32 name;    // offset of the name in the name area
  u32 len;     // name length + 1
};
static_assert(sizeof(RomfsEntry) == 24, "index rows are 24 bytes");

constexpr u64 ROMFS_UNNUMBERED = ~0ull;

// One overlay file.
struct RomfsOverlay {
  u64 index;      // row it replaces, or file_count + position among the added names
  u64 size;       // from the manifest
  char *path;     // host file
  char *name;     // RomFS path
  PlatFileId id;  // the host file's identity when it was verified
  u32 ord;        // load number of its folder
  u32 seq;        // line order across all folders: ties inside one folder go to the later line
};

// The index and the overlays: built once by fs_init, read-only afterwards.
struct RomfsState {
  u8 *index_bytes;  // "KZV_RFS1", count, name-area offset, rows, names
  u64 file_count;
  u64 strings_offset;
  Pack *package;                   // NULL for a loose folder
  const PackEntry *package_rows;   // in the same order as the index rows
  char loose_root[2048];           // the romfs path (trailing separators removed for a folder)
  RomfsOverlay *overlays;
  size_t noverlay, overlay_cap;
  char **added;  // sorted names of added files
  size_t nadded;
  u32 load_seq;
  u32 line_seq;
  std::atomic<int> index_ready;  // the rows can be read (set once the index block is complete)
};
extern RomfsState R;

// Rows of the index.
inline const RomfsEntry *romfs_row(u64 i) {
  return reinterpret_cast<const RomfsEntry *>(R.index_bytes + 24 + 24 * i);
}
inline const char *romfs_row_name(u64 i) {
  return reinterpret_cast<const char *>(R.index_bytes + R.strings_offset + romfs_row(i)->name);
}
// The row named rel, or ROMFS_UNNUMBERED.
u64 romfs_find(const char *rel);
// The first row whose name is not below prefix (strcmp order).
u64 romfs_lower_bound(const char *prefix);
// The first added name not below prefix.
size_t romfs_added_lower_bound(const char *prefix);
// The index row of a game file, else file_count + its position among the added names, else
// ROMFS_UNNUMBERED.
u64 file_index(const char *rel);
// The overlay serving index, or NULL.
const RomfsOverlay *romfs_overlay_of(u64 index);
// The size a file of the index or an added file has as the game sees it.
u64 romfs_index_size(u64 index);
// Opens row i: a file and the offset of its data, or a decompressed copy in *mem, or neither (a
// row read through the package). 0 when a loose file cannot be opened.
int row_open(u64 i, PlatFile **file, u64 *base, void **mem);
// True when *file is the package's shared file (never closed by a handle).
bool romfs_shared_file(const PlatFile *file);

// The game's own file rel in a new buffer (at least 1 byte allocated), or NULL.
void *romfs_read_whole(const char *rel, u64 *size);
// The file rel as the overlays loaded so far stand.
void *romfs_read_top(const char *rel, u64 *size);
// True and the SHA-256 of the game's own file rel as 64 lower-case digits.
bool romfs_original_sha(const char *rel, char hex[65]);
// SHA-256 of size bytes at offset of file; false (with the refusal logged) when a read fails.
bool sha_range(PlatFile *file, u64 offset, u64 size, char hex[65]);

// Overlay folders.
void overlay_load(const char *dir);
// Resolves added-file and replacement conflicts and numbers the added files.
void overlay_resolve(void);
// The mod names of a KZV_MODS value, in order, each once; how many were written (at most max).
constexpr int ROMFS_MOD_NAME_MAX = 64;
int romfs_mod_names(const char *value, char (*out)[ROMFS_MOD_NAME_MAX], int max);

// The resolution overlay: the cache folder to load (NULL: none), and the note that an outside
// patch set is in use instead.
const char *romfs_resolution_overlay(void);
void romfs_resolution_external(void);

// The parameter document inside the archive whose resolution values the overlay changes.
inline constexpr char ROMFS_RES_DOC[] =
    "Pdoc/GamePerformanceGraphicsConfigGParam/30_Extendted.game__GamePerformanceGraphicsConfigGParam.bpdoc";

// The walk over the archive held in memory: finds the parameter document in a VBDL archive and
// patches its resolution and detail-distance values in place. The number of values changed; 0
// when the archive or document is malformed or holds no such value.
int romfs_res_patch(u8 *archive, size_t n, u32 lines_3d, int lines, float lod);
// The key texts and dictionaries of one parameter document (doc, n bytes), patched in place.
int romfs_res_patch_doc(u8 *doc, size_t n, u32 lines_3d, int lines, float lod);

// The game folder (cfg_game_dir, or the tests' own).
const char *romfs_game_dir(void);

// Test hooks.
// Forgets the index, overlays, mount, handles and the resolution state, so the next fs_init
// builds again. Only while no other thread uses the game data.
void romfs_test_reset(void);
void romfs_test_reset_index(void);
void romfs_test_reset_mount(void);
void romfs_test_reset_res(void);
// Sources the build asks; the defaults are the real ones.
extern int (*romfs_hook_handheld)(void);
extern const char *(*romfs_hook_text_language)(void);
extern int (*romfs_hook_window_shape)(int *w, int *h);
// When set, used in place of the game folder.
extern const char *romfs_test_game_dir;
// Takes n free handle slots without a file behind them (for the table-full case).
void romfs_test_fill_handles(u64 n);
