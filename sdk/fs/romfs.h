// The game data (its RomFS): the index of the game's files, the overlays layered on it, and the
// read-only mount the game reads them through.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Rows of the index, sorted by name.
u64 romfs_file_count(void);
// Name of row i with its offset in the package (0 for loose files) and size; NULL past the end.
const char *romfs_entry(u64 i, u64 *offset, u64 *size);
// The host file holding row i's bytes, or NULL (compressed in a package, or too long for buf).
const char *romfs_source_path(u64 i, char *buf, size_t n);
// Overlay files: RomFS name, host file, size and whether the file is added; NULL past the end.
size_t romfs_overlay_count(void);
const char *romfs_overlay(size_t k, const char **file, u64 *size, int *is_added);
// True when the game data holds the text and voice folder of a two-letter language code.
int romfs_has_language(const char *lang);

// The render line count chosen by the settings (0: the game's own), the line count of a DLSS
// quality mode (0 when unknown), and the resolution overlay in effect (0 none, -1 an outside
// patch set, else its line count).
int romfs_render_lines(void);
int romfs_dlss_lines(const char *mode);
int romfs_resolution_lines(void);

// The mount. Results are console result codes.
// True when a name is mounted and the path begins with it and ':'.
int romfs_owns(const char *path);
// True for the handles of open game data files (0x100000001 to 0x10000FFFF).
int romfs_handle(u64 h);
// The path inside the mount named mount, or NULL when the path does not belong to it or is not
// a valid path there; points into path.
const char *romfs_path_relative(const char *mount, const char *path);
u32 romfs_mount(const char *name);
u32 romfs_open(u64 *handle, const char *path, int mode);
u32 romfs_read(u64 *count, u64 handle, i64 offset, void *buf, u64 size);
u32 romfs_size(i64 *size, u64 handle);
void romfs_close(u64 handle);
// 1 file, 0 directory.
u32 romfs_entry_type(i32 *type, const char *path);
// Calls fn for each entry of a folder (return non-zero to stop).
typedef int (*RomfsListFn)(const char *name, int is_dir, u64 size, void *ctx);
u32 romfs_list(const char *path, RomfsListFn fn, void *ctx);
