// The release table: per window, the fence after which the GPU no longer reads each of its
// textures for display. The acquire and present of different windows may meet here, so it has
// its own lock; nothing waits while holding it.
#include <cstring>

#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"

namespace {

constexpr int kRows = 4;

struct RelRow {
  const win_t *w;   // null while the row is free
  u64 release[4];   // per texture: the fence of the latest submit before it left the screen
  int last;         // the texture presented last, -1 when none
};

PlatMutex rel_lock;
RelRow relt[kRows] GUARDED_BY(rel_lock);

// The window's row, else the first free row claimed for it, else null (a fifth window gets no
// row: its acquires never wait for the GPU). A row stays claimed for the life of the process.
RelRow *rel_slot(const win_t *w) REQUIRES(rel_lock) {
  for (RelRow &r : relt)
    if (r.w == w) return &r;
  for (RelRow &r : relt)
    if (!r.w) {
      r.w = w;
      r.last = -1;
      return &r;
    }
  return nullptr;
}

}  // namespace

u64 qgx_win_release_fence(const win_t *w, int i) {
  plat_mutex_lock(&rel_lock);
  const RelRow *r = rel_slot(w);
  const u64 f = r ? r->release[i] : 0;
  plat_mutex_unlock(&rel_lock);
  return f;
}

void qgx_win_release_note(const win_t *w, int i) {
  plat_mutex_lock(&rel_lock);
  RelRow *r = rel_slot(w);
  if (r) {
    if (r->last >= 0 && r->last != i) r->release[r->last] = qgx_fence_last();
    r->last = i;
  }
  plat_mutex_unlock(&rel_lock);
}

int qgx_win_release_row(const win_t *w, u64 release[4], int *last) {
  int found = 0;
  plat_mutex_lock(&rel_lock);
  for (const RelRow &r : relt)
    if (r.w == w) {
      memcpy(release, r.release, sizeof r.release);
      *last = r.last;
      found = 1;
      break;
    }
  plat_mutex_unlock(&rel_lock);
  return found;
}

void qgx_win_release_reset(void) {
  plat_mutex_lock(&rel_lock);
  for (RelRow &r : relt) r = RelRow{nullptr, {0, 0, 0, 0}, -1};
  plat_mutex_unlock(&rel_lock);
}
