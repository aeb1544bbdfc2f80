// The slot table of the guest's socket descriptors.
#include "sdk/ov/ov_socket_slots.h"

#include "platform/plat_net.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_net_int.h"

namespace {

struct Slot {
  int used;     // taken: by an open socket, or one whose close waits for its last user
  int closing;  // Close was called: no new reference is handed out
  int refs;     // calls using the host socket now
  int eventfd;  // always 0: event descriptors are refused
  OvSock sock;
};

PlatMutex slots_lock;
Slot slots[G_SOCKETS] GUARDED_BY(slots_lock);

// Drops one reference under the lock: the host socket to close when it was the last user of a
// closing slot, else -1.
int drop_locked(int fd) REQUIRES(slots_lock) {
  Slot &sl = slots[fd];
  if (--sl.refs > 0 || !sl.closing) return -1;
  return sl.sock.s;
}

void finish_close(int fd, int s) {
  plat_sock_close(s);
  plat_mutex_lock(&slots_lock);
  slots[fd] = Slot{};
  plat_mutex_unlock(&slots_lock);
}

}  // namespace

int slot_open(int s, int nonblock, int dgram) {
  plat_mutex_lock(&slots_lock);
  int fd = -1;
  for (int i = 0; i < G_SOCKETS && fd < 0; i++)
    if (!slots[i].used) fd = i;
  if (fd >= 0) slots[fd] = Slot{1, 0, 0, 0, OvSock{s, nonblock, dgram}};
  plat_mutex_unlock(&slots_lock);
  return fd;
}

int slot_get(int fd, OvSock *out) {
  if (fd < 0 || fd >= G_SOCKETS) return 0;
  plat_mutex_lock(&slots_lock);
  Slot &sl = slots[fd];
  int ok = sl.used && !sl.closing;
  if (ok) {
    sl.refs++;
    *out = sl.sock;
  }
  plat_mutex_unlock(&slots_lock);
  return ok;
}

void slot_put(int fd) {
  if (fd < 0 || fd >= G_SOCKETS) return;
  plat_mutex_lock(&slots_lock);
  int s = drop_locked(fd);
  plat_mutex_unlock(&slots_lock);
  if (s >= 0) finish_close(fd, s);
}

int slot_closing(int fd) {
  plat_mutex_lock(&slots_lock);
  int c = slots[fd].closing;
  plat_mutex_unlock(&slots_lock);
  return c;
}

int slot_close(int fd) {
  if (fd < 0 || fd >= G_SOCKETS) return -1;
  plat_mutex_lock(&slots_lock);
  Slot &sl = slots[fd];
  if (!sl.used || sl.closing) {
    plat_mutex_unlock(&slots_lock);
    return -1;
  }
  sl.closing = 1;
  sl.refs++;  // Close's own, so that the socket outlives the shutdown below
  int s = sl.sock.s;
  plat_mutex_unlock(&slots_lock);
  // Wakes the calls that wait on the socket in other threads; an unconnected socket answers
  // "not connected" but wakes them all the same.
  (void)plat_sock_shutdown(s, 2);
  slot_put(fd);
  return 0;
}

int slot_count(void) {
  plat_mutex_lock(&slots_lock);
  int n = 0;
  for (const Slot &sl : slots) n += sl.used;
  plat_mutex_unlock(&slots_lock);
  return n;
}

int ov_net_open_slots(void) { return slot_count(); }

int ov_net_slot_refs(int fd) {
  if (fd < 0 || fd >= G_SOCKETS) return 0;
  plat_mutex_lock(&slots_lock);
  int n = slots[fd].refs;
  plat_mutex_unlock(&slots_lock);
  return n;
}

int ov_net_host_fd(int fd) {
  OvSock s;
  if (!slot_get(fd, &s)) return -1;
  slot_put(fd);
  return s.s;
}
