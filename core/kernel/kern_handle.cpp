// The console handle table: 4095 slots named 0x1000 | slot, guarded by the kernel lock.
#include <cstdlib>

#include "core/base/host.h"
#include "core/kernel/kern_int.h"

PlatMutex G;
// Slot 0 stays unused: h_new starts at 1 and slot_of refuses 0x1000, so valid handles run from
// 0x1001 to 0x1FFF.
HandleSlot g_h[KERN_HANDLES];

namespace {

constexpr u32 HANDLE_BASE = 0x1000;

int slot_of(u32 h) {
  if (h <= HANDLE_BASE || h >= HANDLE_BASE + KERN_HANDLES) return -1;
  return (int)(h - HANDLE_BASE);
}

}  // namespace

// Takes the lowest free slot, so a closed handle's number is soon reused and an old copy of it may
// name a new object.
u32 h_new(int type, void *obj) {
  for (int i = 1; i < KERN_HANDLES; ++i) {
    if (g_h[i].type == O_FREE) {
      g_h[i].type = type;
      g_h[i].obj = obj;
      return HANDLE_BASE | (u32)i;
    }
  }
  rt_fatal("kernel: handle table full (%d handles)", KERN_HANDLES);
}

// Checks the range only: the slot returned may be free, so callers must test its type.
HandleSlot *h_peek(u32 h) {
  int i = slot_of(h);
  return i < 0 ? nullptr : &g_h[i];
}

void *h_get(RtThread *t, u32 h, int type) {
  if (h == KERN_CUR_THREAD && type == O_THREAD && t) return t;
  HandleSlot *s = h_peek(h);
  if (s && s->type == type && s->obj) return s->obj;
  rt_log("kernel: invalid handle %#x (want kind %d)", h, type);
  return nullptr;
}

// Like h_get, but a miss is not logged; the caller decides what it means.
Event *event_get(u32 h, int type) {
  HandleSlot *s = h_peek(h);
  return s && s->type == type && s->obj ? static_cast<Event *>(s->obj) : nullptr;
}

u32 handle_close(u32 h) {
  HandleSlot *s = h_peek(h);
  if (!s) return KERN_ERR_HANDLE;
  switch (s->type) {
    case O_EVENT_R:
    case O_EVENT_W: {
      Event *e = static_cast<Event *>(s->obj);
      // Both ends share one Event, and each handle slot holds a reference, so closing one end
      // leaves the other usable.
      if (--e->refs == 0) free(e);
      break;
    }
    case O_TMEM:
      free(s->obj);
      break;
    case O_THREAD: {
      RtThread *t = static_cast<RtThread *>(s->obj);
      // A thread still running keeps its record and is only marked closed; one that has exited is
      // freed at once.
      t->closed = 1;
      if (t->exited) {
        thr_free(t);
      } else if (!t->started) {
        plat_cond_signal(&t->cv);  // its host thread waits for a start that will never come
      }
      break;
    }
    default:
      // Closing a handle twice ends here, as its slot is already O_FREE.
      return KERN_ERR_HANDLE;
  }
  s->type = O_FREE;
  s->obj = nullptr;
  return KERN_OK;
}

u32 kern_handle_new(int kind, void *obj) {
  if (kind != KERN_TMEM) rt_fatal("kern_handle_new: kind %d", kind);
  plat_mutex_lock(&G);
  u32 h = h_new(O_TMEM, obj);
  plat_mutex_unlock(&G);
  return h;
}

void *kern_handle_get(u32 h, int kind) {
  plat_mutex_lock(&G);
  void *obj = nullptr;
  if (h == KERN_CUR_THREAD && kind == KERN_THREAD) {
    obj = tcur();
  } else if (HandleSlot *s = h_peek(h); s && s->type == kind) {
    obj = s->obj;
  }
  plat_mutex_unlock(&G);
  return obj;
}

void kern_handle_close(u32 h) {
  plat_mutex_lock(&G);
  u32 r = handle_close(h);
  plat_mutex_unlock(&G);
  if (r != KERN_OK) rt_fatal("kern_handle_close(%#x): bad handle", h);
}

int kern_thread_state(u32 h) {
  plat_mutex_lock(&G);
  RtThread *t = nullptr;
  if (h == KERN_CUR_THREAD) {
    t = tcur();
  } else if (HandleSlot *s = h_peek(h); s && s->type == O_THREAD) {
    t = static_cast<RtThread *>(s->obj);
  }
  // An exited thread reports that state whatever its wait kind says; -1 means the handle names no
  // thread.
  int st = !t ? -1 : t->exited ? KERN_STATE_EXITED : load_i(&t->wkind);
  plat_mutex_unlock(&G);
  return st;
}
