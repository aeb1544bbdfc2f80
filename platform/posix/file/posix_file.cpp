// Whole-file operations by path on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/sys/posix_sys_int.h"
#include "platform/posix/file/posix_file_int.h"
#include "platform/posix/sys/posix_io_int.h"

namespace {

// Paths are handed through unchanged, but the same limits as everywhere apply: a path that is
// not valid UTF-8 or longer than the conversion room fails at once.
constexpr size_t kPathRoom = 2048;

// One rule for what is UTF-8 across the platform layer, so that every listing agrees on which
// names exist.
bool valid_utf8(const char *s) { return plat_utf16_units(s) >= 0; }

bool path_ok(const char *path) {
  return path && path[0] && strnlen(path, kPathRoom) < kPathRoom && valid_utf8(path);
}

bool write_all(int fd, const void *data, size_t n) { return posix_write_full(fd, data, n, -1, nullptr) == n; }

// The folder part of a path ("." when it has none).
void dir_of(const char *path, char *out, size_t cap) {
  const char *slash = strrchr(path, '/');
  if (!slash) {
    snprintf(out, cap, ".");
  } else if (slash == path) {
    snprintf(out, cap, "/");
  } else {
    snprintf(out, cap, "%.*s", (int)(slash - path), path);
  }
}

// Commits a rename in `path`'s folder: 0, or the system error number of the failed flush.
int sync_parent(const char *path) {
  char dir[kPathRoom];
  dir_of(path, dir, sizeof dir);
  errno = 0;
  if (plat_fs_sync_dir(dir) != 0) return 0;
  return errno ? errno : EIO;
}

// The folder flush that failed after this thread's last replacement, or 0.
thread_local int unflushed;

// Creates the temporary file of an atomic replacement with the permissions of the file it will
// replace (a private file stays private), or the usual ones for a new file; -1 on failure.
int create_temp(const char *tmp, const char *target) {
  struct stat st;
  bool keep = stat(target, &st) == 0 && S_ISREG(st.st_mode);
  // Never more open than the target, even before the exact bits are set past the umask.
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, keep ? st.st_mode & 0777 : 0666);
  if (fd >= 0 && keep && fchmod(fd, st.st_mode & 07777) != 0) {
    close(fd);
    unlink(tmp);
    return -1;
  }
  return fd;
}

}  // namespace

// An append-only file lives until the process ends, so its handle is the descriptor itself
// (plus one, so that descriptor 0 is not a null handle).
static PlatAppend *append_handle(int fd) { return (PlatAppend *)(intptr_t)(fd + 1); }
static int append_fd(PlatAppend *f) { return (int)((intptr_t)f - 1); }

bool plat_file_exists(const char *path) {
  struct stat st;
  return path_ok(path) && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool plat_dir_exists(const char *path) {
  struct stat st;
  return path_ok(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_dir_writable(const char *path) {
  return plat_dir_exists(path) && access(path, W_OK | X_OK) == 0;
}

bool plat_full_path(const char *path, char *out, size_t cap) {
  if (!path_ok(path) || !out || cap == 0) return false;
  char buf[kPathRoom * 2];
  if (path[0] == '/') {
    snprintf(buf, sizeof buf, "%s", path);
  } else {
    char cwd[kPathRoom];
    if (!getcwd(cwd, sizeof cwd)) return false;
    snprintf(buf, sizeof buf, "%s/%s", cwd, path);
  }
  // Fold "." and ".." components lexically, as the absolute form of a path that may not exist.
  char res[kPathRoom * 2];
  size_t n = 0;
  const char *p = buf;
  while (*p) {
    while (*p == '/') ++p;
    const char *e = p;
    while (*e && *e != '/') ++e;
    size_t len = (size_t)(e - p);
    if (len == 0) break;
    if (len == 1 && p[0] == '.') {
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (n > 0 && res[n - 1] != '/') --n;
      if (n > 0) --n;
    } else {
      res[n++] = '/';
      memcpy(res + n, p, len);
      n += len;
    }
    p = e;
  }
  if (n == 0) res[n++] = '/';
  res[n] = 0;
  if (n >= kPathRoom || n + 1 > cap) return false;
  memcpy(out, res, n + 1);
  return true;
}

void plat_file_mkdir_p(const char *path) {
  if (!path_ok(path)) return;
  char buf[kPathRoom];
  snprintf(buf, sizeof buf, "%s", path);
  for (char *p = buf + 1; *p; ++p) {
    if (*p == '/') {
      *p = 0;
      mkdir(buf, 0777);
      *p = '/';
    }
  }
  mkdir(buf, 0777);
}

namespace {

thread_local const char *read_why = "";

char *read_fail(const char *why) {
  read_why = why;
  return nullptr;
}

const char *open_cause(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "it does not exist";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENXIO:
    case EWOULDBLOCK:
      return "it is not a regular file";
    default:
      return "it cannot be opened";
  }
}

const char *kind_cause(mode_t m) {
  if (S_ISDIR(m)) return "it is a folder";
  if (S_ISFIFO(m)) return "it is a pipe, not a regular file";
  if (S_ISSOCK(m)) return "it is a socket, not a regular file";
  if (S_ISCHR(m) || S_ISBLK(m)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

}  // namespace

const char *plat_file_read_error(void) { return read_why; }

char *plat_file_read(const char *path, u64 *size) { return posix_file_read_all(path, size, 0); }

char *posix_file_read_all(const char *path, u64 *size, int empty_ok) {
  if (!path_ok(path)) return read_fail(path && path[0] ? "the path is not valid" : "the path is empty");
  // Anything but a regular file is refused before it is opened: opening a pipe for reading
  // blocks until a writer appears, which would hang the program on a misplaced FIFO. The open
  // is non-blocking as well, so a file swapped for a pipe in between cannot hang it either.
  struct stat st;
  if (stat(path, &st) != 0) return read_fail(open_cause(errno));
  if (!S_ISREG(st.st_mode)) return read_fail(kind_cause(st.st_mode));
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return read_fail(open_cause(errno));
  if (fstat(fd, &st) != 0) {
    close(fd);
    return read_fail("it cannot be examined");
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return read_fail(kind_cause(st.st_mode));
  }
  if ((st.st_size <= 0 && !empty_ok) || st.st_size > 0x3FFFFFFF) {
    close(fd);
    return read_fail(st.st_size <= 0 ? "it is empty" : "it is 1 GiB or larger");
  }
  size_t n = (size_t)st.st_size;
  char *buf = (char *)malloc(n + 1);
  if (!buf) {
    close(fd);
    return read_fail("out of memory");
  }
  size_t got = posix_read_full(fd, buf, n, -1, nullptr);
  close(fd);
  if (got != n) {
    free(buf);
    return read_fail("it could not be read whole");
  }
  buf[n] = 0;
  if (size) *size = n;
  read_why = "";
  return buf;
}

int plat_file_write(const char *path, const void *data, size_t n) {
  if (!path_ok(path) || n >= (1ull << 32)) return 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, n);
  if (close(fd) != 0) ok = false;
  return ok ? 1 : 0;
}

int plat_file_last_unflushed(void) { return unflushed; }

int plat_file_write_atomic(const char *path, const void *data, size_t n) {
  unflushed = 0;
  if (!path_ok(path)) return 0;
  char tmp[2096];
  int len = snprintf(tmp, sizeof tmp, "%s.%u.%u.tmp", path, plat_process_id(), plat_thread_id());
  if (len < 0 || len > 2095) return 0;
  int fd = create_temp(tmp, path);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, n) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(tmp, path) == 0;
  if (!ok) {
    unlink(tmp);
    return 0;
  }
  // The new contents are in place, so the replacement has happened: failing now would tell
  // the caller the old file is still there. A folder that cannot be flushed means the rename
  // might not survive a power loss; that is kept for plat_file_last_unflushed.
  unflushed = sync_parent(path);
  return 1;
}

bool plat_file_link_target(const char *path, char *out, size_t cap) {
  if (!path_ok(path) || !out || cap == 0) return false;
  char cur[kPathRoom];
  snprintf(cur, sizeof cur, "%s", path);
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) break;  // the file, or nothing yet
    if (hops == 40) return false;
    char link[kPathRoom];
    ssize_t n = readlink(cur, link, sizeof link - 1);
    if (n <= 0 || (size_t)n >= sizeof link - 1) return false;
    link[n] = 0;
    char next[kPathRoom * 2];
    const char *slash = strrchr(cur, '/');
    if (link[0] == '/' || !slash)
      snprintf(next, sizeof next, "%s", link);
    else
      snprintf(next, sizeof next, "%.*s/%s", (int)(slash - cur), cur, link);
    if (!path_ok(next)) return false;
    snprintf(cur, sizeof cur, "%s", next);
  }
  size_t len = strlen(cur);
  if (len + 1 > cap) return false;
  memcpy(out, cur, len + 1);
  return true;
}

bool plat_file_replace(const char *from, const char *to) {
  unflushed = 0;
  if (!path_ok(from) || !path_ok(to)) return false;
  if (rename(from, to) != 0) return false;
  unflushed = sync_parent(to);
  return true;
}

PlatAppend *plat_append_open(const char *path) {
  if (!path_ok(path)) return nullptr;
  // Only a regular file: a pipe named here would block the open until a reader came (and the
  // caller may hold a lock), a device would take the writes elsewhere. The open never waits (a
  // pipe without a reader fails at once) and what it opened is checked before it is kept.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  int fl = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fcntl(fd, F_GETFL) : -1;
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  return append_handle(fd);
}

int plat_append_write(PlatAppend *f, const void *data, size_t n) {
  if (!f) return 0;
  // O_APPEND makes each write land at the current end; one call keeps a line whole.
  for (;;) {
    ssize_t w = write(append_fd(f), data, n);
    if (w < 0 && errno == EINTR) continue;
    return w == (ssize_t)n ? 1 : 0;
  }
}

int plat_append_close(PlatAppend *f) {
  if (!f) return 0;
  // Linux closes the descriptor even when close reports EINTR: never retried.
  return close(append_fd(f)) == 0 ? 1 : 0;
}

int plat_file_sync(FILE *stream) {
  if (!stream) return 0;
  if (fflush(stream) != 0) return 0;
  return fsync(fileno(stream)) == 0 ? 1 : 0;
}

void plat_file_delete(const char *path) {
  if (path_ok(path)) unlink(path);
}

i64 plat_file_size(const char *path) {
  struct stat st;
  if (!path_ok(path) || stat(path, &st) != 0) return -1;
  return (i64)st.st_size;
}

bool plat_file_set_readonly(const char *path, int on) {
  struct stat st;
  if (!path_ok(path) || stat(path, &st) != 0) return false;
  mode_t m = st.st_mode & 07777;
  m = on ? (m & ~(mode_t)0222) : (m | S_IWUSR);
  return chmod(path, m) == 0;
}

int plat_file_lock(const char *path) {
  if (!path_ok(path)) return -1;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // flock locks belong to the open file, so a second open in this process would be refused
  // too; the lock ends when the process does.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  int e = errno;
  close(fd);
  return e == EWOULDBLOCK ? 0 : -1;
}

int plat_file_list(const char *dir, const char *ext, PlatListFn fn, void *ctx) {
  if (!path_ok(dir) || !fn) return 0;
  DIR *d = opendir(dir);
  if (!d) return 0;
  size_t el = ext ? strlen(ext) : 0;
  while (struct dirent *e = readdir(d)) {
    const char *name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    size_t nl = strlen(name);
    if (nl >= 1024 || !valid_utf8(name)) continue;
    if (nl < el || memcmp(name + nl - el, ext, el) != 0) continue;
    if (fn(name, ctx) == 0) break;
  }
  closedir(d);
  return 1;
}

namespace {

struct Stale {
  char dir[2048];
  const char *base;
  size_t base_len;
  int n;
};

int stale_one(const char *name, void *ctx) {
  Stale *s = (Stale *)ctx;
  if (strncmp(name, s->base, s->base_len) != 0 || name[s->base_len] != '.') return 1;
  unsigned pid = 0, tid = 0;
  char last = 0;
  int used = 0;
  if (sscanf(name + s->base_len, ".%u.%u.tm%c%n", &pid, &tid, &last, &used) != 3 || last != 'p' ||
      name[s->base_len + used] != 0)
    return 1;
  if (pid == plat_process_id() || plat_process_alive(pid)) return 1;
  char full[4096];
  snprintf(full, sizeof full, "%s/%s", s->dir, name);
  if (unlink(full) == 0) s->n++;
  return 1;
}

}  // namespace

int plat_file_atomic_cleanup(const char *target) {
  if (!path_ok(target)) return 0;
  Stale s{};
  const char *slash = strrchr(target, '/');
  if (slash) {
    snprintf(s.dir, sizeof s.dir, "%.*s", (int)(slash == target ? 1 : slash - target), target);
    s.base = slash + 1;
  } else {
    snprintf(s.dir, sizeof s.dir, ".");
    s.base = target;
  }
  s.base_len = strlen(s.base);
  // Best effort: a folder that cannot be listed leaves nothing to clean up here.
  (void)plat_file_list(s.dir, ".tmp", stale_one, &s);
  return s.n;
}
