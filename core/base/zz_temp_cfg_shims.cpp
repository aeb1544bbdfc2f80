// TEMPORARY stand-ins, all weak, for services that other branches are writing: the mutex and
// once, renames with result codes, wall-clock time and the world clock. A real definition
// anywhere in the program replaces each of them. Delete this file (and its header) once those
// services are on main.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include "core/base/zz_temp_cfg_shims.h"
#include "platform/plat_fs.h"

#define SHIM __attribute__((weak))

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

static int shim_fs_error;
SHIM int plat_fs_os_error(void) { return shim_fs_error; }

SHIM int plat_fs_rename(const char *from, const char *to, int durable) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return PLAT_FS_OK;
  shim_fs_error = errno;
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
