// Open files addressed by handle: positioned reads and writes, size, flush, identity, mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
    // The test stops at the first failure, so errno below belongs to open or to fstat, whichever
    // failed.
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
  // Every failure ends here, after its error was kept, so close cannot overwrite it. On success
  // *err is left untouched.
  if (fd >= 0) close(fd);
  if (err) *err = code;
  return nullptr;
}

// 100 ns units since 1601-01-01 UTC; 0 for earlier times.
u64 file_time(i64 sec, i64 nsec) {
  // The constant is the number of seconds from 1601 to 1970. Unix time 0 with 1500 ns gives
  // 116444736000000000 + 15.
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
    // O_EXCL makes an existing name fail with EEXIST, which is reported as PLAT_FS_EXISTS. The
    // handle is write-only, so plat_file_pread on it fails.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      code = fs_fail(errno);
    } else if (PlatFile *f = (PlatFile *)malloc(sizeof(PlatFile))) {
      f->fd = fd;
      return f;
    } else {
      close(fd);
      // O_EXCL proved that this call made the file, so it is removed again; left behind, it would
      // make a second try fail with PLAT_FS_EXISTS.
      unlink(path);
      code = fs_fail(ENOMEM);
    }
  }
  if (err) *err = code;
  return nullptr;
}

namespace {

// The fstatat call can change errno, so open_inside stores its own error before asking.
bool is_link_at(int dir, const char *name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// An empty part comes from a leading, doubled or trailing slash, and ".." would climb out of root.
bool plain_part(const char *s) { return *s && strcmp(s, ".") != 0 && strcmp(s, "..") != 0; }

// The descriptor of rel's file, opened one folder at a time from root so that no link inside
// root is followed; -1 with *e the error (ELOOP and *link for a link met).
int open_inside(const char *root, char *rel, int *e, size_t *link) {
  // For "a/b/c.txt" this opens root, then a, then b, and creates c.txt in b. Only the current
  // folder stays open. Links in root's own path are followed.
  int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *e = errno;
    return -1;
  }
  char *part = rel;
  for (char *slash; (slash = strchr(part, '/')) != nullptr; part = slash + 1) {
    *slash = 0;
    int next = -1;
    if (!plain_part(part)) {
      *e = EINVAL;
    } else {
      // EEXIST is no failure here: the openat that follows decides whether the existing entry is a
      // real folder. Folders made before a later failure stay.
      if (mkdirat(dir, part, 0777) != 0 && errno != EEXIST) {
        *e = errno;
      } else if ((next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        *e = errno;
        // With O_DIRECTORY a link can fail as ENOTDIR, so the entry itself is checked. *link is
        // the length of rel up to and including the link: 3 for "a/b/c" when b is the link.
        if (is_link_at(dir, part)) *e = ELOOP, *link = (size_t)(slash - rel);
      }
    }
    *slash = '/';
    // The parent is closed only after the child was opened relative to it.
    close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  int fd = -1;
  if (!plain_part(part)) {
    *e = EINVAL;
  } else if ((fd = openat(dir, part, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)) < 0) {
    *e = errno;
    if (is_link_at(dir, part)) *e = ELOOP, *link = strlen(rel);
  }
  close(dir);
  return fd;
}

}  // namespace

PlatFile *plat_fs_create_inside(const char *root, const char *rel, int *err, size_t *link) {
  size_t ignored;
  if (!link) link = &ignored;
  *link = 0;
  int code = fs_bad_path(root);
  if (!code) code = fs_bad_path(rel);
  // open_inside cuts the path in place at each slash, so it needs a writable copy.
  char *copy = code ? nullptr : strdup(rel);
  if (!code && !copy) code = fs_fail(ENOMEM);
  if (!code) {
    int e = 0;
    int fd = open_inside(root, copy, &e, link);
    free(copy);
    if (fd < 0) {
      code = fs_fail(e);
    } else if (PlatFile *f = (PlatFile *)malloc(sizeof(PlatFile))) {
      f->fd = fd;
      return f;
    } else {
      // Unlike plat_fs_create, the name stays: without O_EXCL the file may have existed before
      // this call.
      close(fd);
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
  // A larger request is cut, not refused, and the cap fits the int result. Callers must expect
  // fewer bytes than asked for; 0 means the end of the file.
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
  // n must fit the int result, and offset + n must not pass the largest signed file offset.
  // Subtracting on the right keeps the check itself from overflowing.
  if (!f || n > (u32)INT_MAX || offset > (u64)INT64_MAX - n) {
    fs_fail(EINVAL);
    return -1;
  }
  int err;
  size_t done = posix_write_full(f->fd, buf, n, (i64)offset, &err);
  // A partial write counts as a failure, though the bytes written before it may already be in the
  // file.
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
  // Major 8 and minor 1 give 0x800000001, so two devices never share a volume number.
  id->volume = ((u64)sx.stx_dev_major << 32) | sx.stx_dev_minor;
  id->file_id = sx.stx_ino;
  id->size = sx.stx_size;
  id->write_time = file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // Not every file system records a creation time; the mask tells whether the field was filled in,
  // and 0 stands for unknown.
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
  // mmap refuses a length of 0. An empty file therefore gives NULL without touching the last
  // error, unlike a real failure.
  if (st.st_size <= 0) return nullptr;
  // The mapping stays valid after plat_file_close. Its length is the size at this moment, and
  // unmapping needs that length.
  void *p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, f->fd, 0);
  if (p == MAP_FAILED) {
    fs_fail(errno);
    return nullptr;
  }
  return p;
}
