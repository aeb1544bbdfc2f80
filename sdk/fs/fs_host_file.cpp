// The file overrides: open, size, read, write, resize, flush, close, and the path operations
// create, delete, rename and entry type.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/fs_int.h"
#include "sdk/fs/romfs.h"

// Carries out the game's file calls on host files, and hands opens, sizes, reads, closes and entry
// types to romfs when the path or handle is its own. Opening resolves the path through the mount
// table and keeps the host file in a row of fs_files; later calls turn the handle back into a copy
// of that row. A change to the working copy of the save runs between save_change_begin and
// save_change_end, with its save_track call inside, so each path that returns must reach the end
// call.
FsFile fs_files[FS_FILES];

namespace {

// 1 GiB per host call fits both the u32 count passed in and the int that comes back.
constexpr u64 IO_CHUNK = 1ull << 30;

// The row of a file handle with its fields copied out under the shared lock; -1 outside the range,
// -2 for a free row.
int file_row(u64 h, FsFile *out) {
  if (h < FS_FILE_HANDLE || h >= FS_FILE_HANDLE + FS_FILES) return -1;
  int i = (int)(h - FS_FILE_HANDLE);
  plat_mutex_lock_shared(&fs_lock);
  *out = fs_files[i];
  plat_mutex_unlock_shared(&fs_lock);
  // A row without a host file is free. Callers here only test for a negative result, so both
  // failures end as FS_INVALID.
  return out->h ? i : -2;
}

void ov_open_file(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  const char *path = arg_p<const char>(c, 1);
  int mode = (int)arg_x(c, 2);
  if (path && romfs_owns(path)) {
    skip_file_opened(path);
    ret_x(c, romfs_open(out, path, mode));
    return;
  }
  fs_trace(mode & FS_OPEN_WRITE ? "write" : "read", path);
  // At least reading or writing must be asked for; the append bit alone is refused.
  if (mode <= 0 || mode > 7 || !(mode & (FS_OPEN_READ | FS_OPEN_WRITE)) || !out) {
    ret_x(c, FS_INVALID);
    return;
  }
  char host[FS_PATH];
  int kind = 0;
  u32 r = host_path_kind(path, host, &kind);
  if (r) {
    ret_x(c, r);
    return;
  }
  // Opening never creates a file: a missing path and a folder both give FS_NOT_FOUND.
  if (plat_fs_kind(host) != PLAT_FS_FILE) {
    ret_x(c, FS_NOT_FOUND);
    return;
  }
  int write = (mode & FS_OPEN_WRITE) != 0;
  // save_change_path would refuse this mount altogether, but reading from it is allowed, so the
  // check is made here for writers only.
  if (write && kind == M_SAVE_RO) {
    ret_x(c, FS_READ_ONLY);
    return;
  }
  unlock_on_open(host, kind);
  int save = write && kind == M_SAVE;
  // A save file opened for writing counts as a writer from here, so that a commit started now
  // already sees the save as busy.
  if (save) save_change_begin();
  int err = 0;
  PlatFile *f = plat_fs_open(host, write, &err);
  if (!f) {
    // The change begun above must be ended on failure too, or the save would stay marked as
    // changing.
    if (save) {
      save_track_path(host);
      save_change_end();
    }
    // An open that fails without setting err is still reported as a failure.
    ret_x(c, fs_result(err ? err : PLAT_FS_ERROR));
    return;
  }
  char *track = nullptr;
  if (save) {
    // The row owns this copy of the path; ov_close_file passes it to save_track_close and then
    // frees it.
    track = strdup(host);
    if (!track) rt_fatal("fs: %s", "path allocation");
    save_track_open(host);
  }
  plat_mutex_lock(&fs_lock);
  int row = -1;
  for (int i = 0; i < FS_FILES; i++)
    if (!fs_files[i].h) {
      row = i;
      break;
    }
  if (row < 0) {
    plat_mutex_unlock(&fs_lock);
    rt_fatal("fs: host file handle table full (%d)", FS_FILES);
  }
  fs_files[row] = FsFile{f, mode, save, track};
  plat_mutex_unlock(&fs_lock);
  if (save) {
    // The writer is counted before the change ends, so there is no moment at which the open file
    // is covered by neither. ov_close_file keeps the same overlap in reverse.
    save_writers.fetch_add(1);
    save_change_end();
  }
  *out = FS_FILE_HANDLE + (u64)row;
  ret_x(c, FS_OK);
}

void ov_file_size(Cpu *c) {
  i64 *out = arg_p<i64>(c, 0);
  u64 h = arg_x(c, 1);
  if (romfs_handle(h)) {
    ret_x(c, romfs_size(out, h));
    return;
  }
  FsFile f;
  if (!out || file_row(h, &f) < 0) {
    ret_x(c, FS_INVALID);
    return;
  }
  // The size is asked of the host file on each call, so writes and resizes made since the open
  // show.
  PlatFileId id;
  if (!plat_file_id(f.h, &id)) {
    ret_x(c, FS_INVALID);
    return;
  }
  *out = (i64)id.size;
  ret_x(c, FS_OK);
}

u32 read_file(u64 *count, u64 h, i64 offset, void *buf, u64 size) {
  if (romfs_handle(h)) return romfs_read(count, h, offset, buf, size);
  if (offset < 0 || !count || (!buf && size)) return FS_INVALID;
  FsFile f;
  if (file_row(h, &f) < 0) return FS_INVALID;
  if (!(f.mode & FS_OPEN_READ)) return FS_ACCESS;
  u64 done = 0;
  while (done < size) {
    u64 n = size - done < IO_CHUNK ? size - done : IO_CHUNK;
    u8 *at = static_cast<u8 *>(buf) + done;
    // The pages must be writable before the host call fills them; otherwise the read comes back
    // with -2, handled below.
    mem_thaw((u64)(uintptr_t)at, n);
    int got = plat_file_pread(f.h, at, (u32)n, (u64)offset + done);
    if (got == -2) {
      rt_log("fs: read of %u bytes into %p refused: the buffer is not writable", (unsigned)n, (void *)at);
      rt_fatal("fs: host save read failure");
    }
    if (got < 0) rt_fatal("fs: host save read failure");
    // End of file: what was read so far is the result.
    if (got == 0) break;
    done += (u64)got;
  }
  *count = done;
  return FS_OK;
}

void ov_read_file(Cpu *c) {
  ret_x(c, read_file(arg_p<u64>(c, 0), arg_x(c, 1), (i64)arg_x(c, 2), arg_p(c, 3), arg_x(c, 4)));
}

// This form has no count argument, so the handle is argument 0 and a short read can't be told to
// the game: asking for 100 bytes where 60 are left gives FS_INVALID, though those 60 are already
// in the buffer.
void ov_read_exact(Cpu *c) {
  u64 size = arg_x(c, 3), got = 0;
  u32 r = read_file(&got, arg_x(c, 0), (i64)arg_x(c, 1), arg_p(c, 2), size);
  ret_x(c, r ? r : got == size ? FS_OK : FS_INVALID);
}

// The checks all come before save_change_begin, so a refused write leaves the save's state alone.
// After it there is no early return: a host failure is fatal.
void ov_write_file(Cpu *c) {
  u64 h = arg_x(c, 0);
  i64 offset = (i64)arg_x(c, 1);
  const u8 *buf = arg_p<const u8>(c, 2);
  u64 size = arg_x(c, 3);
  const u32 *option = arg_p<const u32>(c, 4);
  FsFile f;
  if (offset < 0 || (!buf && size)) {
    ret_x(c, FS_INVALID);
    return;
  }
  int row = file_row(h, &f);
  if (row < 0) {
    ret_x(c, FS_INVALID);
    return;
  }
  if (!(f.mode & FS_OPEN_WRITE)) {
    ret_x(c, FS_ACCESS);
    return;
  }
  PlatFileId id;
  if (!plat_file_id(f.h, &id)) rt_fatal("fs: host save size");
  // The end of the write, without wrapping: a file can never reach past INT64_MAX.
  bool wraps = size > (u64)INT64_MAX - (u64)offset;
  if (wraps) {
    // No file can reach that far, so append doesn't help and only changes the code returned.
    ret_x(c, f.mode & FS_OPEN_APPEND ? FS_INVALID : FS_PAST_END);
    return;
  }
  // For a file of 100 bytes, 20 bytes at offset 90 end at 110: refused without append, while with
  // it the file grows.
  if ((u64)offset + size > id.size && !(f.mode & FS_OPEN_APPEND)) {
    ret_x(c, FS_PAST_END);
    return;
  }
  if (f.save) save_change_begin();
  mem_commit_range((u64)(uintptr_t)buf, size);
  for (u64 done = 0; done < size;) {
    u64 n = size - done < IO_CHUNK ? size - done : IO_CHUNK;
    int put = plat_file_pwrite(f.h, buf + done, (u32)n, (u64)offset + done);
    // A partial write goes on from where it stopped; a result of 0 is fatal too, or the loop would
    // never end.
    if (put <= 0) rt_fatal("fs: host save write failure");
    done += (u64)put;
  }
  if (option && (option[0] & 1)) (void)plat_file_fsync(f.h);  // a flush hint: the data is written either way
  if (f.save) {
    save_track_writer();
    save_change_end();
  }
  ret_x(c, FS_OK);
}

void ov_set_file_size(Cpu *c) {
  u64 h = arg_x(c, 0);
  i64 size = (i64)arg_x(c, 1);
  FsFile f;
  if (size < 0 || file_row(h, &f) < 0) {
    ret_x(c, FS_INVALID);
    return;
  }
  if (!(f.mode & FS_OPEN_WRITE)) {
    ret_x(c, FS_ACCESS);
    return;
  }
  if (f.save) save_change_begin();
  // A failed resize is returned to the game, not fatal, and the change is tracked and ended either
  // way.
  u32 r = fs_result(plat_file_set_size(f.h, (u64)size));
  if (f.save) {
    save_track_writer();
    save_change_end();
  }
  ret_x(c, r);
}

void ov_flush_file(Cpu *c) {
  FsFile f;
  if (file_row(arg_x(c, 0), &f) < 0) {
    ret_x(c, FS_INVALID);
    return;
  }
  // On a handle opened only for reading there is nothing to flush, and the call succeeds.
  if (f.mode & FS_OPEN_WRITE) (void)plat_file_fsync(f.h);  // as for every write: no result to give
  ret_x(c, FS_OK);
}

// The row is emptied in the same locked step that copies it, so of two closes of one handle only
// one gets the file and the other is fatal. The handle check ends in rt_fatal because this call
// returns no result.
void ov_close_file(Cpu *c) {
  u64 h = arg_x(c, 0);
  if (romfs_handle(h)) {
    romfs_close(h);
    return;
  }
  FsFile f{};
  bool ok = h >= FS_FILE_HANDLE && h < FS_FILE_HANDLE + FS_FILES;
  if (ok) {
    int i = (int)(h - FS_FILE_HANDLE);
    plat_mutex_lock(&fs_lock);
    f = fs_files[i];
    fs_files[i] = FsFile{};
    plat_mutex_unlock(&fs_lock);
  }
  if (!f.h) rt_fatal("fs: close of invalid file handle %#llx", (unsigned long long)h);
  if (f.save) save_change_begin();
  // The host file is closed inside the change, before save_track_close is told of it.
  plat_file_close(f.h);
  if (f.save) {
    save_track_close(f.path);
    free(f.path);
    save_change_end();
    // The writer count drops last, after the change has ended, so the save doesn't look idle in
    // between.
    save_writers.fetch_sub(1);
  }
}

void ov_entry_type(Cpu *c) {
  i32 *out = arg_p<i32>(c, 0);
  const char *path = arg_p<const char>(c, 1);
  if (path && romfs_owns(path)) {
    ret_x(c, romfs_entry_type(out, path));
    return;
  }
  if (!out) {
    ret_x(c, FS_INVALID);
    return;
  }
  char host[FS_PATH];
  u32 r = host_path_kind(path, host, nullptr);
  if (r) {
    ret_x(c, r);
    return;
  }
  int k = plat_fs_kind(host);
  if (k == PLAT_FS_MISSING) {
    ret_x(c, FS_NOT_FOUND);
    return;
  }
  *out = k == PLAT_FS_DIR ? FS_ENTRY_DIRECTORY : FS_ENTRY_FILE;
  ret_x(c, FS_OK);
}

// A change of a mount by path: the path check, then op on the host path, bracketed as a change
// of the save when it is on the working copy.
template <typename Op>
u32 change(const char *path, Op op) {
  char host[FS_PATH];
  int kind = 0;
  // A bad path or a read-only save is refused before op runs, so op can rely on a valid path.
  u32 r = save_change_path(path, host, &kind);
  if (r) return r;
  if (kind == M_SAVE) save_change_begin();
  r = op(host);
  if (kind == M_SAVE) {
    // Tracked even when op failed, since it may have changed part of the tree before it stopped.
    save_track_path(host);
    save_change_end();
  }
  return r;
}

void ov_create_file(Cpu *c) {
  i64 size = (i64)arg_x(c, 1);
  ret_x(c, change(arg_p<const char>(c, 0), [size](const char *host) -> u32 {
          // This check sits inside op, so a bad path is reported ahead of a bad size.
          if (size < 0) return FS_INVALID;
          int err = 0;
          PlatFile *f = plat_fs_create(host, &err);
          if (!f) return fs_result(err ? err : PLAT_FS_ERROR);
          u32 r = size ? fs_result(plat_file_set_size(f, (u64)size)) : FS_OK;
          plat_file_close(f);
          return r;
        }));
}

void ov_delete_file(Cpu *c) {
  ret_x(c, change(arg_p<const char>(c, 0), [](const char *host) -> u32 {
          int k = plat_fs_kind(host);
          if (k == PLAT_FS_MISSING) return FS_NOT_FOUND;
          // Folders are refused here; they go through ov_delete_recursive.
          if (k == PLAT_FS_DIR) return FS_INVALID;
          return fs_result(plat_fs_unlink(host));
        }));
}

// Only the source is checked for a read-only save. That covers the target as well, because both
// must name the same mount, and for the same reason one kind decides whether the save changes.
void ov_rename_file(Cpu *c) {
  const char *from = arg_p<const char>(c, 0), *to = arg_p<const char>(c, 1);
  char src[FS_PATH], dst[FS_PATH];
  int kind = 0;
  u32 r = save_change_path(from, src, &kind);
  if (!r) r = host_path_kind(to, dst, nullptr);
  if (r) {
    ret_x(c, r);
    return;
  }
  // Both paths have been resolved by now, so each is known to hold a colon. "save:/a" to "temp:/a"
  // has equal lengths of 4 but differs in the bytes, and is refused.
  size_t a = (size_t)(strchr(from, ':') - from), b = (size_t)(strchr(to, ':') - to);
  if (a != b || memcmp(from, to, a) != 0) {
    ret_x(c, FS_BAD_PATH);
    return;
  }
  // An existing target is never replaced: the game has to delete it first.
  if (plat_fs_kind(dst) != PLAT_FS_MISSING) {
    ret_x(c, FS_EXISTS);
    return;
  }
  if (kind == M_SAVE) save_change_begin();
  r = fs_result(plat_fs_rename(src, dst, 0));
  if (kind == M_SAVE) {
    save_track_rename(src, dst);
    save_change_end();
  }
  ret_x(c, r);
}

void ov_create_directory(Cpu *c) {
  ret_x(c, change(arg_p<const char>(c, 0), [](const char *host) { return fs_result(plat_fs_mkdir(host)); }));
}

void ov_delete_recursive(Cpu *c) {
  const char *path = arg_p<const char>(c, 0);
  ret_x(c, change(path, [path](const char *host) -> u32 {
          if (plat_fs_kind(host) != PLAT_FS_DIR) return FS_NOT_FOUND;
          // The root of a mount is emptied, never removed: the mount keeps its folder.
          const char *rest = strchr(path, ':') + 1;
          while (*rest == '/') rest++;
          // "save:/" leaves an empty rest, so the folder is only emptied; "save:/a/" leaves "a/"
          // and the folder goes too. The search for the colon can't fail, as change has already
          // resolved the path.
          int rc = *rest ? remove_tree(host) : empty_tree(host);
          return rc == 0 ? FS_OK : FS_INVALID;
        }));
}

}  // namespace

HOST_OVERRIDE("_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci", ov_open_file);
HOST_OVERRIDE("_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE", ov_file_size);
HOST_OVERRIDE("_ZN2vz2fs9CloseFileENS0_10FileHandleE", ov_close_file);
HOST_OVERRIDE("_ZN2vz2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc", ov_entry_type);
HOST_OVERRIDE("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm", ov_read_file);
// The form with a ReadOption shares the handler, which never looks at that last argument.
HOST_OVERRIDE("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE", ov_read_file);
HOST_OVERRIDE("_ZN2vz2fs8ReadFileENS0_10FileHandleElPvm", ov_read_exact);
HOST_OVERRIDE("_ZN2vz2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE", ov_write_file);
HOST_OVERRIDE("_ZN2vz2fs11SetFileSizeENS0_10FileHandleEl", ov_set_file_size);
HOST_OVERRIDE("_ZN2vz2fs9FlushFileENS0_10FileHandleE", ov_flush_file);
HOST_OVERRIDE("_ZN2vz2fs10CreateFileEPKcl", ov_create_file);
HOST_OVERRIDE("_ZN2vz2fs10DeleteFileEPKc", ov_delete_file);
HOST_OVERRIDE("_ZN2vz2fs10RenameFileEPKcS2_", ov_rename_file);
HOST_OVERRIDE("_ZN2vz2fs15CreateDirectoryEPKc", ov_create_directory);
HOST_OVERRIDE("_ZN2vz2fs26DeleteDirectoryRecursivelyEPKc", ov_delete_recursive);
