// Whole-file operations by path. Paths are UTF-8.
#pragma once

#include "platform/plat_types.h"

struct PlatAppend;  // an append-only file

typedef int (*PlatListFn)(const char *name, void *ctx);  // return 0 to stop the listing

bool plat_file_exists(const char *path);
bool plat_dir_exists(const char *path);
// A folder in which this process may create files.
bool plat_dir_writable(const char *path);
[[nodiscard]] bool plat_full_path(const char *path, char *out, size_t cap);
void plat_file_mkdir_p(const char *path);
// The whole file plus a NUL byte (free with free()); NULL for an empty or unreadable file, one
// of 1 GiB or more, or anything but a regular file (never opened, so a pipe cannot block).
[[nodiscard]] char *plat_file_read(const char *path, u64 *size);
// Why this thread's last plat_file_read gave NULL, as a clause to put after the path ("it is a
// folder", "it does not exist", ...); "" after a success.
const char *plat_file_read_error(void);
[[nodiscard]] int plat_file_write(const char *path, const void *data, size_t n);
// Replaces the file through a temporary file, flushed and renamed over it, and flushes the
// folder so the rename itself survives a power loss. The new file has the permissions of the
// one it replaces. 0 leaves the old file untouched; 1 means the new file is in place, even when
// the folder could not be flushed afterwards (see plat_file_last_unflushed).
[[nodiscard]] int plat_file_write_atomic(const char *path, const void *data, size_t n);
// Moves from over to, replacing it, and flushes the folder of to. false leaves both as they
// were; true means the move is done, flushed or not (see plat_file_last_unflushed).
[[nodiscard]] bool plat_file_replace(const char *from, const char *to);
// After this thread's last plat_file_write_atomic or plat_file_replace: 0 when it failed or its
// folder was flushed; otherwise the system error number of the folder flush that failed after
// the rename (the new file is in place but might not survive a power loss). Callers log it.
int plat_file_last_unflushed(void);
// The file that path stands for: symbolic links in its last component followed (a relative link
// from the link's folder), the path itself when it is no link or does not exist. False for a
// loop or more than 40 links, or when the result does not fit in cap bytes.
[[nodiscard]] bool plat_file_link_target(const char *path, char *out, size_t cap);
// Creates or truncates a regular file for appending; NULL for anything else (a pipe, a device,
// a folder), and the open never waits.
[[nodiscard]] PlatAppend *plat_append_open(const char *path);
[[nodiscard]] int plat_append_write(PlatAppend *f, const void *data, size_t n);
// Closes an append-only file; 0 when the system reported a failure (the last writes may be lost).
[[nodiscard]] int plat_append_close(PlatAppend *f);
[[nodiscard]] int plat_file_sync(FILE *stream);
void plat_file_delete(const char *path);
i64 plat_file_size(const char *path);
[[nodiscard]] bool plat_file_set_readonly(const char *path, int on);
[[nodiscard]] int plat_file_lock(const char *path);
[[nodiscard]] int plat_file_list(const char *dir, const char *ext, PlatListFn fn, void *ctx);
// Removes the temporary files that atomic writes of target by processes no longer running left
// beside it; how many it removed. The count is for the log only: a leftover file does no harm.
int plat_file_atomic_cleanup(const char *target);
