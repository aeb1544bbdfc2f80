// The game data index: one sorted table of every game file, from a loose folder or a package,
// built once with the overlay folders layered on top (romfs_overlay.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/base/sha256.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_thread.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/romfs.h"
#include "sdk/fs/romfs_int.h"
#include "sdk/ov/ov_oe.h"

// Builds one name-sorted index of the game's files, from a package's entry table or by walking a
// loose folder, then loads the overlay folders and answers lookups by binary search. The build
// runs once through fs_init and leaves its result in the shared state R, which the lookup, read
// and hash functions use without a lock. Numbers below file_count are the game's own files, and
// added overlay files are numbered from file_count upward. Apart from romfs_has_language the
// lookups do not test whether the index is built, so fs_init has to run first.
RomfsState R;

const char *romfs_test_game_dir;
// init_once asks this for the folder name under lang/; a null pointer or a null answer leaves the
// language overlay out.
const char *(*romfs_hook_text_language)(void) = ov_text_language;

namespace {

PlatOnce init_state;

constexpr u64 kChunk = 64ull << 20;  // largest single read of a whole file
// Also the size of the buffer sha_range allocates, so it bounds the memory needed to hash a file
// of any size.
constexpr u64 kHashChunk = 8ull << 20;
constexpr size_t kHostPathMax = 4096;

// Files found under the loose folder before they are sorted.
struct LooseFile {
  // Path relative to the root, owned by this row until index_loose has copied it into the index
  // block.
  char *name;
  u64 size;
};

// Shared by loose_walk and its callback loose_entry through the whole recursion: files keeps
// growing across folders, while path and dirs are reused for each folder in turn.
struct LooseWalk {
  LooseFile *files;
  size_t n, cap;
  char path[kHostPathMax];  // the folder being listed
  size_t root_len;          // characters of the root in path
  char **dirs;              // sub-folders of the folder being listed
  size_t ndirs, dirs_cap;
  bool top;
};

// Doubles the capacity, starting from first when it is 0: with first 16 it goes 16, 32, 64. The
// caller must store the returned pointer, because realloc may move the block.
void *grow(void *p, size_t *cap, size_t first, size_t elem, const char *what) {
  size_t c = *cap ? *cap * 2 : first;
  void *q = realloc(p, c * elem);
  if (!q) rt_fatal("RomFS: %s", what);
  *cap = c;
  return q;
}

// Sorts one listed entry into w->dirs, to be entered later, or into w->files for the index.
int loose_entry(const char *name, int kind, u64 size, void *ctx) {
  LooseWalk *w = static_cast<LooseWalk *>(ctx);
  if (w->top && name[0] == '.') return 1;
  // Skipping links keeps the walk inside the root and free of cycles.
  if (kind == PLAT_FS_LINK) return 1;
  size_t plen = strlen(w->path), nlen = strlen(name);
  // Also guards the path that loose_walk joins for a sub-folder, so its snprintf cannot cut a name
  // short.
  if (plen + 1 + nlen >= kHostPathMax) rt_fatal("RomFS: %s", "RomFS path");
  if (kind == PLAT_FS_DIR) {
    if (w->ndirs == w->dirs_cap) w->dirs = (char **)grow(w->dirs, &w->dirs_cap, 16, sizeof(char *), "loose index memory");
    if (!(w->dirs[w->ndirs++] = strdup(name))) rt_fatal("RomFS: %s", "loose index memory");
    return 1;
  }
  if (kind != PLAT_FS_FILE) return 1;
  if (w->n == w->cap) w->files = (LooseFile *)grow(w->files, &w->cap, 65536, sizeof(LooseFile), "loose index memory");
  // The name relative to the root: the folder's part after the root and its separator.
  const char *rel_dir = w->path + w->root_len;
  // With root "/data" and path "/data/Mals/USen", rel_dir goes from "/Mals/USen" to "Mals/USen",
  // and the file "a" is stored as "Mals/USen/a". In the root itself rel_dir is empty and no
  // separator is added.
  if (*rel_dir == '/') ++rel_dir;
  size_t dlen = strlen(rel_dir);
  char *rel = (char *)malloc(dlen + (dlen ? 1 : 0) + nlen + 1);
  if (!rel) rt_fatal("RomFS: %s", "loose index memory");
  snprintf(rel, dlen + (dlen ? 1 : 0) + nlen + 1, "%s%s%s", rel_dir, dlen ? "/" : "", name);
  w->files[w->n++] = {rel, size};
  return 1;
}

// Lists the folder in w->path, then enters its sub-folders one after another (the listing of a
// folder is closed before its sub-folders are opened, so the depth costs no open folders).
void loose_walk(LooseWalk *w) {
  w->ndirs = 0;
  int rc = plat_fs_list(w->path, loose_entry, w);
  if (rc != PLAT_FS_OK) rt_fatal("RomFS: cannot list %s", w->path);
  w->top = false;
  // The recursive calls fill w->dirs with their own folders, so this level takes its list out of w
  // first. The capacity must drop to 0 together with the pointer, or loose_entry would write
  // through a null array.
  char **dirs = w->dirs;
  size_t ndirs = w->ndirs;
  w->dirs = nullptr;
  w->ndirs = w->dirs_cap = 0;
  size_t plen = strlen(w->path);
  for (size_t i = 0; i < ndirs; ++i) {
    snprintf(w->path + plen, kHostPathMax - plen, "/%s", dirs[i]);
    loose_walk(w);
    // Cuts the path back to this folder before the next sibling is appended.
    w->path[plen] = 0;
    free(dirs[i]);
  }
  free(dirs);
}

// Must be the same strcmp order the binary searches use. The walk's own order will not do: "a.txt"
// sorts before "a/b" because '.' is below '/'.
int loose_order(const void *a, const void *b) {
  return strcmp(static_cast<const LooseFile *>(a)->name, static_cast<const LooseFile *>(b)->name);
}

// The index block from n names and sizes (offsets may be NULL: all 0).
void build_block(size_t n, const char *const *names, const u64 *sizes, const u64 *offsets,
                 const char *what) {
  // The block is a 24-byte header, n rows of 24 bytes and then the names with their terminators.
  // For the names "a" and "b/c", strings is 2 + 4 = 6 and head is 24 + 48 = 72, so the second name
  // starts at byte 74. The names must arrive sorted, and they are copied, so the caller may free
  // its own.
  u64 strings = 0;
  for (size_t i = 0; i < n; ++i) strings += strlen(names[i]) + 1;
  u64 head = 24 + 24 * (u64)n;
  u8 *b = (u8 *)malloc(head + strings + 1);
  if (!b) rt_fatal("RomFS: %s", what);
  memcpy(b, "KZV_RFS1", 8);
  u64 count = n;
  memcpy(b + 8, &count, 8);
  memcpy(b + 16, &head, 8);
  u64 at = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t len = strlen(names[i]) + 1;
    // The name offset counts from the start of the name area, not of the block; romfs_row_name
    // adds strings_offset back.
    RomfsEntry e = {offsets ? offsets[i] : 0, sizes[i], (u32)at, (u32)len};
    memcpy(b + 24 + 24 * i, &e, sizeof e);
    memcpy(b + head + at, names[i], len);
    at += len;
  }
  R.index_bytes = b;
  R.file_count = count;
  R.strings_offset = head;
}

// Takes the rows in the order pack_entries gives them, which must be strcmp order for the searches
// to work. They are not sorted here because index row i and package_rows[i] must describe the same
// file. The package stays open in R for later reads.
void index_package(const char *path) {
  R.package = pack_open(path);
  if (!R.package) rt_fatal("RomFS package %s unreadable (see the log)", path);
  const PackEntry *rows = nullptr;
  size_t n = pack_entries(R.package, PACK_ROMFS, &rows);
  if (!n || !rows) rt_fatal("RomFS package %s has no RomFS files", path);
  R.package_rows = rows;
  const char **names = (const char **)malloc(n * sizeof(char *));
  u64 *sizes = (u64 *)malloc(n * sizeof(u64));
  u64 *offsets = (u64 *)malloc(n * sizeof(u64));
  if (!names || !sizes || !offsets) rt_fatal("RomFS: %s", "package index memory");
  for (size_t i = 0; i < n; ++i) {
    names[i] = rows[i].name;
    sizes[i] = rows[i].size;
    offsets[i] = rows[i].offset;
  }
  build_block(n, names, sizes, offsets, "package index memory");
  free(names);
  free(sizes);
  free(offsets);
}

void index_loose(void) {
  size_t len = strlen(R.loose_root);
  while (len > 0 && (R.loose_root[len - 1] == '/' || R.loose_root[len - 1] == '\\')) R.loose_root[--len] = 0;
  if (plat_fs_kind(R.loose_root) != PLAT_FS_DIR)
    rt_fatal("RomFS directory %s missing or empty (set it with --romfs)", R.loose_root);
  LooseWalk *w = (LooseWalk *)calloc(1, sizeof(LooseWalk));
  if (!w) rt_fatal("RomFS: %s", "loose index memory");
  snprintf(w->path, sizeof w->path, "%s", R.loose_root);
  // Measured after the trailing separators are gone, since loose_entry uses it to cut the root off
  // each path.
  w->root_len = len;
  w->top = true;
  loose_walk(w);
  if (w->n == 0) rt_fatal("RomFS directory %s missing or empty (set it with --romfs)", R.loose_root);
  qsort(w->files, w->n, sizeof(LooseFile), loose_order);
  const char **names = (const char **)malloc(w->n * sizeof(char *));
  u64 *sizes = (u64 *)malloc(w->n * sizeof(u64));
  if (!names || !sizes) rt_fatal("RomFS: %s", "loose index memory");
  for (size_t i = 0; i < w->n; ++i) {
    names[i] = w->files[i].name;
    sizes[i] = w->files[i].size;
  }
  build_block(w->n, names, sizes, nullptr, "loose index memory");
  for (size_t i = 0; i < w->n; ++i) free(w->files[i].name);
  free(names);
  free(sizes);
  free(w->files);
  free(w);
}

// A setting that names an overlay folder: set, not empty and not "0".
const char *folder_setting(const char *key) {
  const char *v = cfg_get(key);
  return v && *v && strcmp(v, "0") != 0 ? v : nullptr;
}

// Loads the mods in the order the setting lists them, then the .merged folder, which thereby gets
// a higher load number than every single mod.
void load_mods(void) {
  const char *mods = cfg_get("KZV_MODS");
  if (!mods || !*mods) return;
  rt_log("mods: enabled %s", mods);
  // Room for 64 names, kept off the stack; romfs_mod_names writes no more than that.
  static char names[64][ROMFS_MOD_NAME_MAX];
  int n = romfs_mod_names(mods, names, 64);
  char dir[4096];
  for (int i = 0; i < n; ++i) {
    snprintf(dir, sizeof dir, "%s/mods/%s/romfs", romfs_game_dir(), names[i]);
    // Raised before each load so that every folder has its own number, by which romfs_read_top
    // tells later folders from earlier ones.
    ++R.load_seq;
    overlay_load(dir);
  }
  snprintf(dir, sizeof dir, "%s/mods/.merged/romfs", romfs_game_dir());
  ++R.load_seq;
  overlay_load(dir);
}

// The order of the loads matters, as each folder gets a higher load number than the one before:
// patches, the KZV_ROMFS_MODS folder, named mods, merged mods, language, resolution.
// romfs_read_top lets the highest number win.
void init_once(void *) {
  u64 start = plat_now_ns();
  const char *romfs = rt_config()->romfs ? rt_config()->romfs : "";
  // Checked first because the copy below would otherwise cut the path and point at another place.
  if (strlen(romfs) >= sizeof R.loose_root) rt_fatal("RomFS: %s", "RomFS path");
  snprintf(R.loose_root, sizeof R.loose_root, "%s", romfs);
  if (pack_is(romfs)) {
    index_package(romfs);
  } else {
    index_loose();
  }
  // The release store pairs with the acquire load in romfs_has_language: a thread that sees 1 also
  // sees the finished rows. It has to come before the language hook below, which may ask for the
  // languages present during this same build.
  R.index_ready.store(1, std::memory_order_release);

  const char *patches = folder_setting("KZV_ROMFS_PATCHES");
  if (patches) {
    romfs_resolution_external();
    ++R.load_seq;
    overlay_load(patches);
  }
  if (const char *mods = folder_setting("KZV_ROMFS_MODS")) {
    ++R.load_seq;
    overlay_load(mods);
  }
  load_mods();
  if (const char *lang = romfs_hook_text_language ? romfs_hook_text_language() : nullptr) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s/lang/%s", romfs_game_dir(), lang);
    ++R.load_seq;
    overlay_load(dir);
  }
  // Reads the raw value instead of using folder_setting, so "0" differs from unset: it loads no
  // patch folder above, yet still counts as set here and keeps the resolution overlay out.
  const char *p = cfg_get("KZV_ROMFS_PATCHES");
  if (!p || !*p) {
    if (const char *res = romfs_resolution_overlay()) {
      ++R.load_seq;
      overlay_load(res);
    }
  }
  // Must follow the last load, since the added files get their numbers here and file_index and
  // romfs_overlay_of depend on them.
  overlay_resolve();
  const char *kind = !R.package ? "loose files under"
                     : strcmp(pack_format(R.package), "zj") == 0 ? "files in the .zj package"
                                                                  : "files in the .dpq package";
  rt_log("RomFS ready: %llu %s %s, %zu overlays, %zu added, %.2f s", (unsigned long long)R.file_count,
         kind, R.loose_root, R.noverlay, R.nadded, (double)(plat_now_ns() - start) / 1e9);
}

// Loops because a read may return fewer bytes than asked; a result of 0 or less before the end is
// a failure. The chunk limit keeps each request within the u32 count and the int result: 150 MiB
// is asked for as 64, 64 and 22 MiB when each read is filled.
bool read_range(PlatFile *f, u64 offset, u8 *out, u64 size) {
  u64 done = 0;
  while (done < size) {
    u64 want = size - done < kChunk ? size - done : kChunk;
    int got = plat_file_pread(f, out + done, (u32)want, offset + done);
    if (got <= 0) return false;
    done += (u64)got;
  }
  return true;
}

}  // namespace

const char *romfs_game_dir(void) { return romfs_test_game_dir ? romfs_test_game_dir : cfg_game_dir(); }

// Later calls do nothing until romfs_test_reset_index clears init_state.
void fs_init(void) { plat_once(&init_state, init_once, nullptr); }

// The bound check comes first because the search returns file_count, which is no row, when every
// name is below rel.
u64 romfs_find(const char *rel) {
  u64 lo = romfs_lower_bound(rel);
  return lo < R.file_count && strcmp(romfs_row_name(lo), rel) == 0 ? lo : ROMFS_UNNUMBERED;
}

// Names before lo are below prefix and names from hi on are not. With rows "a", "c", "e" and
// prefix "d", mid 1 moves lo to 2, mid 2 moves hi to 2, and the result is 2.
u64 romfs_lower_bound(const char *prefix) {
  u64 lo = 0, hi = R.file_count;
  while (lo < hi) {
    u64 mid = lo + (hi - lo) / 2;
    if (strcmp(romfs_row_name(mid), prefix) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The result is a position in R.added, not an index number; file_index adds file_count to it.
size_t romfs_added_lower_bound(const char *prefix) {
  size_t lo = 0, hi = R.nadded;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (strcmp(R.added[mid], prefix) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The game's own rows are tried first. With 1000 of them, the added name at position 2 gets the
// number 1002.
u64 file_index(const char *rel) {
  u64 i = romfs_find(rel);
  if (i != ROMFS_UNNUMBERED) return i;
  size_t k = romfs_added_lower_bound(rel);
  if (k < R.nadded && strcmp(R.added[k], rel) == 0) return R.file_count + k;
  return ROMFS_UNNUMBERED;
}

// The search needs R.overlays in rising order of index, so it is meant for use after the build has
// finished.
const RomfsOverlay *romfs_overlay_of(u64 index) {
  size_t lo = 0, hi = R.noverlay;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (R.overlays[mid].index < index) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < R.noverlay && R.overlays[lo].index == index ? &R.overlays[lo] : nullptr;
}

// An overlay's size hides the size of the row it replaces; a number with neither overlay nor row
// gives 0.
u64 romfs_index_size(u64 index) {
  if (const RomfsOverlay *o = romfs_overlay_of(index)) return o->size;
  return index < R.file_count ? romfs_row(index)->size : 0;
}

// All PACK_RAW rows share the package's one open file, so callers test this before closing what
// row_open gave them.
bool romfs_shared_file(const PlatFile *file) {
  return file && R.package && file == pack_file(R.package);
}

// What the caller must release depends on the row: a loose file is newly opened and has to be
// closed, a raw package row lends the shared file, and a copy in *mem has to be freed.
int row_open(u64 i, PlatFile **file, u64 *base, void **mem) {
  *file = nullptr;
  *base = 0;
  *mem = nullptr;
  if (R.package) {
    const PackEntry *row = &R.package_rows[i];
    if (row->kind == PACK_RAW) {
      *file = pack_file(R.package);
      *base = row->offset;
      return *file != nullptr;
    }
    // Success with neither file nor memory; romfs_read recognises this case and goes through
    // pack_read_at.
    if (row->kind == PACK_READ) return 1;
    u64 t0 = plat_now_ns();
    *mem = pack_read_whole(R.package, row);
    if (!*mem) rt_fatal("RomFS: %s in %s does not decompress", row->name, R.loose_root);
    double ms = (double)(plat_now_ns() - t0) / 1e6;
    if (ms >= 20)
      rt_log("RomFS: %s (%.1f MB) decompressed in %.0f ms", row->name, (double)row->size / 1e6, ms);
    return 1;
  }
  char path[kHostPathMax];
  if (snprintf(path, sizeof path, "%s/%s", R.loose_root, romfs_row_name(i)) >= (int)sizeof path)
    rt_fatal("RomFS: %s", "RomFS path");
  *file = plat_file_open(path);
  return *file != nullptr;
}

// Hashes piece by piece, so 20 MiB takes reads of 8, 8 and 4 MiB when each is filled. hex is
// written only on success, and a size of 0 gives the hash of empty input.
bool sha_range(PlatFile *file, u64 offset, u64 size, char hex[65]) {
  u8 *buf = (u8 *)malloc(kHashChunk);
  if (!buf) rt_fatal("RomFS: %s", "hash buffer");
  Sha256 s;
  sha256_init(&s);
  u64 done = 0;
  bool ok = true;
  while (done < size) {
    u64 want = size - done < kHashChunk ? size - done : kHashChunk;
    int got = plat_file_pread(file, buf, (u32)want, offset + done);
    if (got == -2)
      rt_log("RomFS: read of %u bytes into %p refused: the buffer is not writable", (unsigned)want, (void *)buf);
    if (got <= 0) {
      ok = false;
      break;
    }
    sha256_update(&s, buf, (size_t)got);
    done += (u64)got;
  }
  free(buf);
  if (!ok) return false;
  u8 digest[32];
  sha256_final(&s, digest);
  sha256_hex(digest, hex);
  return true;
}

// Searches with romfs_find rather than file_index, so overlays and added files do not show. *size
// is set before the read and may be filled even when the result is NULL.
void *romfs_read_whole(const char *rel, u64 *size) {
  u64 i = romfs_find(rel);
  if (i == ROMFS_UNNUMBERED) return nullptr;
  u64 n = romfs_row(i)->size;
  if (size) *size = n;
  // Taking every other package kind here means that row_open below yields a file, never a memory
  // copy or neither.
  if (R.package && R.package_rows[i].kind != PACK_RAW) return pack_read_whole(R.package, &R.package_rows[i]);
  PlatFile *f = nullptr;
  u64 base = 0;
  void *mem = nullptr;
  if (!row_open(i, &f, &base, &mem)) return nullptr;
  // An empty file still gets one byte, so that its result differs from the NULL of a failure.
  u8 *buf = (u8 *)malloc(n ? n : 1);
  bool ok = buf && read_range(f, base, buf, n);
  if (!romfs_shared_file(f)) plat_file_close(f);
  if (!ok) {
    free(buf);
    return nullptr;
  }
  return buf;
}

// Compares names over the whole table instead of searching by index, so it also works during the
// build, before overlay_resolve has run.
void *romfs_read_top(const char *rel, u64 *size) {
  const RomfsOverlay *top = nullptr;
  for (size_t k = 0; k < R.noverlay; ++k) {
    const RomfsOverlay *o = &R.overlays[k];
    // With equal load numbers the later row in the table wins.
    if (strcmp(o->name, rel) == 0 && (!top || o->ord >= top->ord)) top = o;
  }
  if (!top) return romfs_read_whole(rel, size);
  u64 n = 0;
  char *data = plat_file_read(top->path, &n);
  if (data && size) *size = n;
  return data;
}

// Hashes the game's own bytes even where an overlay replaces them; packed rows are hashed from
// their unpacked content.
bool romfs_original_sha(const char *rel, char hex[65]) {
  u64 i = romfs_find(rel);
  if (i == ROMFS_UNNUMBERED) return false;
  if (R.package && R.package_rows[i].kind != PACK_RAW) {
    void *data = pack_read_whole(R.package, &R.package_rows[i]);
    if (!data) return false;
    u8 digest[32];
    sha256(data, romfs_row(i)->size, digest);
    sha256_hex(digest, hex);
    free(data);
    return true;
  }
  PlatFile *f = nullptr;
  u64 base = 0;
  void *mem = nullptr;
  if (!row_open(i, &f, &base, &mem)) return false;
  bool ok = sha_range(f, base, romfs_row(i)->size, hex);
  if (!romfs_shared_file(f)) plat_file_close(f);
  return ok;
}

u64 romfs_file_count(void) { return R.file_count; }

const char *romfs_entry(u64 i, u64 *offset, u64 *size) {
  if (i >= R.file_count) return nullptr;
  if (offset) *offset = romfs_row(i)->offset;
  if (size) *size = romfs_row(i)->size;
  return romfs_row_name(i);
}

// For a raw package row this is the package itself, and the offset from romfs_entry locates the
// bytes in it. A path cut short by buf gives NULL instead of a wrong name.
const char *romfs_source_path(u64 i, char *buf, size_t n) {
  if (i >= R.file_count || !buf) return nullptr;
  int len;
  if (R.package) {
    if (R.package_rows[i].kind != PACK_RAW) return nullptr;
    len = snprintf(buf, n, "%s", R.loose_root);
  } else {
    len = snprintf(buf, n, "%s/%s", R.loose_root, romfs_row_name(i));
  }
  return len >= 0 && (size_t)len < n ? buf : nullptr;
}

size_t romfs_overlay_count(void) { return R.noverlay; }

const char *romfs_overlay(size_t k, const char **file, u64 *size, int *is_added) {
  if (k >= R.noverlay) return nullptr;
  const RomfsOverlay *o = &R.overlays[k];
  if (file) *file = o->path;
  if (size) *size = o->size;
  if (is_added) *is_added = o->index >= R.file_count;
  return o->name;
}

// Read from the index as it stands, never building it: the language of the menu is asked also
// where no game data is set up (the launcher), and by the index build itself.
int romfs_has_language(const char *lang) {
  if (!lang || strlen(lang) != 2 || !R.index_ready.load(std::memory_order_acquire)) return 0;
  for (u64 i = romfs_lower_bound("Mals/"); i < R.file_count; ++i) {
    const char *name = romfs_row_name(i);
    if (strncmp(name, "Mals/", 5) != 0) break;
    // In "Mals/USen/a" the language "en" stands at positions 7 and 8. The length test runs first,
    // so these positions exist, and it demands a name after the slash.
    if (strlen(name) > 10 && name[7] == lang[0] && name[8] == lang[1] && name[9] == '/') return 1;
  }
  return 0;
}

void romfs_test_reset_index(void) {
  for (size_t k = 0; k < R.noverlay; ++k) {
    free(R.overlays[k].path);
    free(R.overlays[k].name);
  }
  free(R.overlays);
  free(R.added);  // the names belong to the overlay rows
  free(R.index_bytes);
  R.index_ready.store(0);
  R.index_bytes = nullptr;
  R.file_count = R.strings_offset = 0;
  R.package = nullptr;
  R.package_rows = nullptr;
  R.loose_root[0] = 0;
  R.overlays = nullptr;
  R.noverlay = R.overlay_cap = 0;
  R.added = nullptr;
  R.nadded = 0;
  R.load_seq = R.line_seq = 0;
  // Reopens the once guard, so the next fs_init builds the index again.
  init_state.state.store(0);
}
