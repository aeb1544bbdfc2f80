// Files by handle and file-system operations with result codes.
#pragma once

#include "platform/plat_types.h"

// Result codes of the operations below. Each failure also keeps the system's own error number
// (errno) for the calling thread, read back with plat_fs_os_error.
enum {
  PLAT_FS_OK = 0,
  PLAT_FS_NOT_FOUND = 1,
  PLAT_FS_EXISTS = 2,
  PLAT_FS_NOT_EMPTY = 3,
  PLAT_FS_BUSY = 4,  // access denied or in use
  PLAT_FS_ERROR = 5,
};

// Kinds of a path.
enum {
  PLAT_FS_MISSING = -1,
  PLAT_FS_FILE = 0,
  PLAT_FS_DIR = 1,
  PLAT_FS_LINK = 2,  // a symbolic link, never followed
};

// An open host file. Reads and writes name their offset, so any number of threads may use one
// file at once.
struct PlatFile;

// Identity of an open file: two files are the same when volume and file_id are equal. Times are
// in 100 ns units since 1601-01-01 UTC; create_time is 0 where the file system keeps none.
struct PlatFileId {
  u64 volume;
  u64 file_id;
  u64 size;
  u64 write_time;
  u64 create_time;
};

// One folder entry: its name, kind (PLAT_FS_FILE, _DIR or _LINK) and size in bytes (0 for
// folders and links); return 0 to end the listing.
typedef int (*PlatFsListFn)(const char *name, int kind, u64 size, void *ctx);

// An existing file (not a folder) opened for reading; NULL on failure.
[[nodiscard]] PlatFile *plat_file_open(const char *path);
// The same, bypassing the system's file cache where the file system allows it (offsets, sizes
// and buffers must then be aligned to the device's block size).
[[nodiscard]] PlatFile *plat_file_open_unbuffered(const char *path);
// An existing file for reading (write 0) or reading and writing; NULL and *err (may be NULL) set
// to a result code on failure.
[[nodiscard]] PlatFile *plat_fs_open(const char *path, int write, int *err);
// A new file for writing; PLAT_FS_EXISTS when the path exists.
[[nodiscard]] PlatFile *plat_fs_create(const char *path, int *err);
// Opens rel, a path inside the folder root ('/' between its parts, none of them empty, "." or
// ".."), for writing from its start: an existing file is emptied, a missing one made, and so are
// the folders between root and it. No symbolic link inside root is followed (root itself may be
// one): meeting one fails with PLAT_FS_ERROR and *link (may be NULL) set to the length of rel's
// leading part that names it; *link is 0 after any other outcome. NULL and *err (may be NULL) a
// result code on failure.
[[nodiscard]] PlatFile *plat_fs_create_inside(const char *root, const char *rel, int *err, size_t *link);
void plat_file_close(PlatFile *f);
// Bytes read at offset (fewer near the end of the file), 0 at or past the end, -2 when the
// buffer is not writable memory, -1 on any other failure.
[[nodiscard]] int plat_file_pread(PlatFile *f, void *buf, u32 n, u64 offset);
// n bytes written at offset, or -1 (also when n exceeds INT_MAX).
[[nodiscard]] int plat_file_pwrite(PlatFile *f, const void *buf, u32 n, u64 offset);
// Sets the end of the file; a result code.
[[nodiscard]] int plat_file_set_size(PlatFile *f, u64 size);
// 1 when the file's data reached the disk.
[[nodiscard]] int plat_file_fsync(PlatFile *f);
// 1 and the identity filled, 0 on failure.
[[nodiscard]] int plat_file_id(PlatFile *f, PlatFileId *id);
// A read-only view of the whole file, valid for the rest of the process; NULL on failure or for
// an empty file.
[[nodiscard]] const void *plat_file_map(PlatFile *f);

int plat_fs_kind(const char *path);
[[nodiscard]] int plat_fs_mkdir(const char *path);
// Removes an empty folder; PLAT_FS_NOT_EMPTY when it holds anything.
[[nodiscard]] int plat_fs_rmdir(const char *path);
// Removes a file (a folder gives PLAT_FS_BUSY).
[[nodiscard]] int plat_fs_unlink(const char *path);
// Renames a file or folder, never replacing an existing target (PLAT_FS_EXISTS). durable also
// flushes the folders of both names. A result other than PLAT_FS_OK means the rename did not
// happen; once it has, the result is PLAT_FS_OK even when a flush then fails (see
// plat_fs_last_unflushed).
[[nodiscard]] int plat_fs_rename(const char *from, const char *to, int durable);
// After this thread's last plat_fs_rename: 0 when it failed, was not durable or both folders were
// flushed; otherwise the system error number of the folder flush that failed after the rename
// (the new name is in place but might not survive a power loss). Callers log it.
int plat_fs_last_unflushed(void);
// A hard link at path to the existing file.
[[nodiscard]] int plat_fs_link(const char *existing, const char *path);
// Number of hard links of a file; 0 when it cannot be read.
u32 plat_fs_links(const char *path);
// Flushes a folder's entries to disk; 1 on success, 0 when the folder could not be opened or
// flushed (callers that commit through renames must know when that did not happen).
[[nodiscard]] int plat_fs_sync_dir(const char *path);
// Calls fn for each entry except "." and ".." (and names that are not UTF-8); 0 when the folder
// could be read (also when fn stopped early), else a result code.
[[nodiscard]] int plat_fs_list(const char *dir, PlatFsListFn fn, void *ctx);
// The system error number of the calling thread's last failed operation above.
int plat_fs_os_error(void);
// Why a folder cannot be renamed, in one line; always empty here, since renaming a folder on
// this host is never refused because another program holds files in it.
void plat_fs_busy_reason(const char *dir, char *out, size_t cap);
