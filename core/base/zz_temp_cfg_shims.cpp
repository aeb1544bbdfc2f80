// TEMPORARY stand-ins, all weak, for services that other branches are writing: the log and
// fatal exit, whole-file operations, the executable's path, the environment setter, the
// mutex and once, renames with result codes, wall-clock time and the world clock. A real
// definition anywhere in the program replaces each of them. Delete this file (and its header)
// once those services are on main.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/base/zz_temp_cfg_shims.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"

#define SHIM __attribute__((weak))

SHIM void rt_vlogf(const char *fmt, va_list ap) { vfprintf(stderr, fmt, ap); }

SHIM void rt_logf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rt_vlogf(fmt, ap);
  va_end(ap);
}

SHIM void rt_log(const char *fmt, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "[host] %s\n", line);
}

SHIM void rt_fatal(const char *fmt, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "FATAL: %s\n", line);
  fflush(stderr);
  _exit(70);
}

SHIM bool plat_file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

SHIM bool plat_dir_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

SHIM void plat_file_mkdir_p(const char *path) {
  char buf[4096];
  size_t n = strlen(path);
  if (n == 0 || n >= sizeof buf) return;
  memcpy(buf, path, n + 1);
  for (size_t i = 1; i < n; i++) {
    if (buf[i] == '/') {
      buf[i] = 0;
      mkdir(buf, 0777);
      buf[i] = '/';
    }
  }
  mkdir(buf, 0777);
}

SHIM char *plat_file_read(const char *path, u64 *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size >= 0x40000000) {
    close(fd);
    return nullptr;
  }
  size_t n = (size_t)st.st_size;
  char *buf = (char *)malloc(n + 1);
  size_t got = 0;
  while (buf && got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  if (!buf || got != n) {
    free(buf);
    return nullptr;
  }
  buf[n] = 0;
  if (size) *size = n;
  return buf;
}

static int write_all(int fd, const void *data, size_t n) {
  const char *p = (const char *)data;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

SHIM int plat_file_write(const char *path, const void *data, size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  int ok = write_all(fd, data, n);
  return close(fd) == 0 && ok;
}

SHIM int plat_file_write_atomic(const char *path, const void *data, size_t n) {
  char tmp[4096];
  if (snprintf(tmp, sizeof tmp, "%s.%u.%u.tmp", path, (unsigned)getpid(), (unsigned)gettid()) >=
      (int)sizeof tmp)
    return 0;
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  int ok = write_all(fd, data, n) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp, path) == 0) return 1;
  unlink(tmp);
  return 0;
}

SHIM void plat_file_delete(const char *path) { unlink(path); }

SHIM i64 plat_file_size(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? (i64)st.st_size : -1;
}

SHIM bool plat_file_set_readonly(const char *path, int on) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  mode_t m = on ? (st.st_mode & ~(mode_t)0222) : (st.st_mode | 0200);
  return chmod(path, m) == 0;
}

SHIM int plat_file_list(const char *dir, const char *ext, PlatListFn fn, void *ctx) {
  DIR *d = opendir(dir);
  if (!d) return 0;
  size_t el = ext ? strlen(ext) : 0;
  while (struct dirent *e = readdir(d)) {
    size_t nl = strlen(e->d_name);
    if (nl < el || memcmp(e->d_name + nl - el, ext, el) != 0) continue;
    if (!fn(e->d_name, ctx)) break;
  }
  closedir(d);
  return 1;
}

SHIM int plat_exe_path(char *out, size_t cap) {
  ssize_t n = readlink("/proc/self/exe", out, cap);
  if (n <= 0 || (size_t)n >= cap) return 0;
  out[n] = 0;
  return 1;
}

SHIM int plat_setenv(const char *name, const char *value) {
  if (!value || !*value) return unsetenv(name) == 0;
  return setenv(name, value, 1) == 0;
}

SHIM size_t plat_getenv(const char *name, char *out, size_t cap) {
  const char *v = getenv(name);
  size_t n = v ? strlen(v) : 0;
  if (n == 0 || n >= cap) return 0;
  memcpy(out, v, n + 1);
  return n;
}

// Every interim mutex is one shared lock: enough for the settings store, its only user.
static pthread_mutex_t shim_lock = PTHREAD_MUTEX_INITIALIZER;
SHIM void plat_mutex_lock(PlatMutex *) { pthread_mutex_lock(&shim_lock); }
SHIM void plat_mutex_unlock(PlatMutex *) { pthread_mutex_unlock(&shim_lock); }

SHIM void plat_once(PlatOnce *once, void (*fn)(void *), void *arg) {
  static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  if (__atomic_load_n(&once->state, __ATOMIC_ACQUIRE) == 2) return;
  pthread_mutex_lock(&lock);
  if (once->state != 2) {
    once->state = 1;
    fn(arg);
    __atomic_store_n(&once->state, 2, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&lock);
}

static u32 shim_fs_error;
SHIM u32 plat_fs_os_error(void) { return shim_fs_error; }

SHIM int plat_fs_rename(const char *from, const char *to, int durable) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return PLAT_FS_OK;
  shim_fs_error = (u32)errno;
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return PLAT_FS_NOT_FOUND;
    case EEXIST:
      return PLAT_FS_EXISTS;
    case ENOTEMPTY:
      return PLAT_FS_NOT_EMPTY;
    case EACCES:
    case EPERM:
    case EBUSY:
      return PLAT_FS_BUSY;
    default:
      return PLAT_FS_ERROR;
  }
}

SHIM u64 plat_unix_time_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

SHIM i64 frame_step_world_us(void) { return -1; }
