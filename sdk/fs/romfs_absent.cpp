// TEMPORARY: stands in for the game data file system until it is merged.
#include "sdk/fs/fs.h"
#include "sdk/fs/romfs.h"
// Answers each call as if there were no game data: no files, overlays, languages or owned paths.
// Opening, listing and type queries return 0x202, while mounting, reading and size queries return
// 0xE402.
void fs_init(void) {}
u64 romfs_file_count(void) { return 0; }
const char *romfs_entry(u64, u64 *, u64 *) { return nullptr; }
const char *romfs_source_path(u64, char *, size_t) { return nullptr; }
size_t romfs_overlay_count(void) { return 0; }
const char *romfs_overlay(size_t, const char **, u64 *, int *) { return nullptr; }
int romfs_has_language(const char *) { return 0; }
int romfs_render_lines(void) { return 0; }
int romfs_dlss_lines(const char *) { return 0; }
int romfs_resolution_lines(void) { return 0; }
int romfs_owns(const char *) { return 0; }
// The one real test here: its bounds match slots 1 to 65535 in romfs_mount.cpp, so handle numbers
// are classified the same way.
int romfs_handle(u64 h) { return h >= 0x100000001ull && h <= 0x10000FFFFull; }
const char *romfs_path_relative(const char *, const char *) { return nullptr; }
u32 romfs_mount(const char *) { return 0xE402; }
u32 romfs_open(u64 *, const char *, int) { return 0x202; }
u32 romfs_read(u64 *, u64, i64, void *, u64) { return 0xE402; }
u32 romfs_size(i64 *, u64) { return 0xE402; }
void romfs_close(u64) {}
u32 romfs_entry_type(i32 *, const char *) { return 0x202; }
u32 romfs_list(const char *, RomfsListFn, void *) { return 0x202; }
