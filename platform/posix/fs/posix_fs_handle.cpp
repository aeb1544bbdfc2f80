// Open files addressed by handle: positioned reads and writes, size, flush, identity, mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/plat_fs.h"
#include "platform/posix/fs/posix_fs_int.h"
#include "platform/posix/sys/posix_io_int.h"

struct PlatFile {
  int fd;
};

namespace {

// The largest count one read or write call moves.
constexpr u32 kMaxIo = 0x7FFFF000u;

// Opens an existing file (never a folder); NULL with *err set to a result code on failure.
PlatFile *open_file(const char *path, int flags, int *err) {
  int code = fs_bad_path(path);
  int fd = -1;
  if (!code) {
    fd = open(path, flags | O_CLOEXEC);
    if (fd < 0 && (flags & O_DIRECT) && errno == EINVAL) {
      fd = open(path, (flags & ~O_DIRECT) | O_CLOEXEC);  // the file system has no direct I/O
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      code = fs_fail(errno);
    } else if (S_ISDIR(st.st_mode)) {
      code = fs_fail(EISDIR);
    } else if (PlatFile *f = (PlatFile *)malloc(sizeof(PlatFile))) {
      f->fd = fd;
      return f;
    } else {
      code = fs_fail(ENOMEM);
    }
  }
  if (fd >= 0) close(fd);
  if (err) *err = code;
  return nullptr;
}

// 100 ns units since 1601-01-01 UTC; 0 for earlier times.
u64 file_time(i64 sec, i64 nsec) {
  i64 t = sec + 11644473600LL;
  return t < 0 ? 0 : (u64)t * 10000000ull + (u64)nsec / 100;
}

}  // namespace

PlatFile *plat_file_open(const char *path) { return open_file(path, O_RDONLY, nullptr); }

PlatFile *plat_file_open_unbuffered(const char *path) {
  return open_file(path, O_RDONLY | O_DIRECT, nullptr);
}

PlatFile *plat_fs_open(const char *path, int write, int *err) {
  return open_file(path, write ? O_RDWR : O_RDONLY, err);
}

PlatFile *plat_fs_create(const char *path, int *err) {
  int code = fs_bad_path(path);
  if (!code) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      code = fs_fail(errno);
    } else if (PlatFile *f = (PlatFile *)malloc(sizeof(PlatFile))) {
      f->fd = fd;
      return f;
    } else {
      close(fd);
      unlink(path);
      code = fs_fail(ENOMEM);
    }
  }
  if (err) *err = code;
  return nullptr;
}

void plat_file_close(PlatFile *f) {
  if (!f) return;
  close(f->fd);
  free(f);
}

int plat_file_pread(PlatFile *f, void *buf, u32 n, u64 offset) {
  if (!f || offset > (u64)INT64_MAX) {
    fs_fail(EINVAL);
    return -1;
  }
  if (n > kMaxIo) n = kMaxIo;
  ssize_t got;
  while ((got = pread(f->fd, buf, n, (off_t)offset)) < 0 && errno == EINTR) {
  }
  if (got >= 0) return (int)got;
  int err = errno;
  fs_fail(err);
  // The kernel refuses to copy into memory that is not writable: the caller's buffer is at
  // fault, not the file.
  return err == EFAULT ? -2 : -1;
}

int plat_file_pwrite(PlatFile *f, const void *buf, u32 n, u64 offset) {
  if (!f || n > (u32)INT_MAX || offset > (u64)INT64_MAX - n) {
    fs_fail(EINVAL);
    return -1;
  }
  int err;
  size_t done = posix_write_full(f->fd, buf, n, (i64)offset, &err);
  if (done < n) {
    fs_fail(err);
    return -1;
  }
  return (int)done;
}

int plat_file_set_size(PlatFile *f, u64 size) {
  if (!f || size > (u64)INT64_MAX) return fs_fail(EINVAL);
  while (ftruncate(f->fd, (off_t)size) != 0) {
    if (errno != EINTR) return fs_fail(errno);
  }
  return PLAT_FS_OK;
}

int plat_file_fsync(PlatFile *f) {
  if (!f) return 0;
  if (fsync(f->fd) == 0) return 1;
  fs_fail(errno);
  return 0;
}

int plat_file_id(PlatFile *f, PlatFileId *id) {
  struct statx sx;
  if (!f || !id) return 0;
  if (statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    fs_fail(errno);
    return 0;
  }
  id->volume = ((u64)sx.stx_dev_major << 32) | sx.stx_dev_minor;
  id->file_id = sx.stx_ino;
  id->size = sx.stx_size;
  id->write_time = file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  id->create_time =
      (sx.stx_mask & STATX_BTIME) ? file_time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : 0;
  return 1;
}

const void *plat_file_map(PlatFile *f) {
  struct stat st;
  if (!f) return nullptr;
  if (fstat(f->fd, &st) != 0) {
    fs_fail(errno);
    return nullptr;
  }
  if (st.st_size <= 0) return nullptr;
  void *p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, f->fd, 0);
  if (p == MAP_FAILED) {
    fs_fail(errno);
    return nullptr;
  }
  return p;
}
