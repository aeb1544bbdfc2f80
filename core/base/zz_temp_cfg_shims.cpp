// TEMPORARY stand-ins, all weak, for services that other branches are writing: the mutex and
// once, and the world clock. A real definition anywhere in the program replaces each of them.
// Delete this file (and its header) once those services are on main.
#include <pthread.h>

#include "core/base/zz_temp_cfg_shims.h"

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

SHIM i64 frame_step_world_us(void) { return -1; }
