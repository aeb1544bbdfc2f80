// Waiting on and reading descriptors that libraries hand out.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plat_clock.h"
#include "platform/plat_fd.h"

int plat_fd_wait(const int *fds, int n, int ms, int *ready) {
  enum { kMax = 64 };
  if (n < 0 || n > kMax) return -1;
  pollfd p[kMax];
  for (int i = 0; i < n; i++) p[i] = {fds[i], POLLIN, 0};
  // A signal cuts poll short and it is never restarted: the wait goes on for what is left of
  // the time asked, so a thread that is interrupted often (the profiler stops every thread each
  // millisecond) still wakes on time.
  const u64 deadline = plat_now_ns() + (u64)(ms < 0 ? 0 : ms) * 1000000ull;
  int wait = ms < 0 ? 0 : ms;
  int r;
  for (;;) {
    r = poll(p, (nfds_t)n, wait);
    if (r >= 0 || errno != EINTR) break;
    const u64 now = plat_now_ns();
    wait = now >= deadline ? 0 : (int)((deadline - now + 999999) / 1000000);
  }
  if (r < 0) return -1;
  for (int i = 0; i < n; i++) ready[i] = (p[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  return r;
}

long plat_fd_read(int fd, void *buf, size_t cap) {
  pollfd p = {fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r == 0) return -1;
  if (r < 0) return -2;
  ssize_t n;
  do n = read(fd, buf, cap);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  return (long)n;
}

void plat_fd_close(int fd) {
  if (fd >= 0) (void)close(fd);
}
