// The command endpoint on a Unix-domain stream socket; the peer's user id comes from the kernel
// (SO_PEERCRED), so a client cannot claim to be someone else.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/plat_ctl.h"
#include "platform/posix/ctl/posix_ctl_int.h"

// One listening endpoint. The path is kept beside the descriptor because closing the socket leaves
// its file behind, and plat_ctl_close needs the path to remove it.
struct PlatCtl {
  int fd;
  char path[sizeof(sockaddr_un::sun_path)];
};

namespace {

std::atomic<i64> test_owner{-1};

bool to_addr(const char *path, sockaddr_un *a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (strlen(path) >= sizeof a->sun_path) return false;
  strcpy(a->sun_path, path);
  return true;
}

// A name is one path component: no folder, no "." or "..".
bool plain_name(const char *name) {
  return name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// An endpoint file left at path: removed when it is a socket nobody serves. 1 when the path is
// free afterwards.
int clear_stale(const char *path, char *err, size_t err_cap) {
  // lstat does not follow links, so a link at the path is refused as not being a socket, whatever
  // it points at.
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? 1 : (snprintf(err, err_cap, "%s: %s", path, strerror(errno)), 0);
  if (!S_ISSOCK(st.st_mode)) {
    snprintf(err, err_cap, "%s is there and is not a socket", path);
    return 0;
  }
  // A connect that succeeds proves that a process listens there. The probe closes without sending,
  // so that server sees one empty connection.
  const int probe = plat_ctl_connect(path);
  if (probe >= 0) {
    close(probe);
    snprintf(err, err_cap, "%s is served by another running program", path);
    return 0;
  }
  if (unlink(path) != 0 && errno != ENOENT) {
    snprintf(err, err_cap, "cannot replace %s: %s", path, strerror(errno));
    return 0;
  }
  return 1;
}

}  // namespace

void posix_ctl_test_owner(i64 uid) { test_owner.store(uid, std::memory_order_relaxed); }

// Returns the endpoint, or NULL with the reason in err; path is filled only on success.
PlatCtl *plat_ctl_listen(const char *name, char *path, size_t path_cap, char *err, size_t err_cap) {
  if (!plain_name(name)) {
    snprintf(err, err_cap, "\"%s\" is not a name", name);
    return nullptr;
  }
  char dir[512];
  if (!posix_ctl_folder(dir, sizeof dir, err, err_cap)) return nullptr;
  PlatCtl *c = new (std::nothrow) PlatCtl;
  if (!c) {
    snprintf(err, err_cap, "out of memory");
    return nullptr;
  }
  const int n = snprintf(c->path, sizeof c->path, "%s/%s", dir, name);
  sockaddr_un a;
  if (n < 0 || (size_t)n >= sizeof c->path || !to_addr(c->path, &a)) {
    snprintf(err, err_cap, "%s/%s is too long for a socket", dir, name);
    delete c;
    return nullptr;
  }
  // This has to come before bind, which fails with EADDRINUSE when the file already exists, even
  // when nobody serves it.
  if (!clear_stale(c->path, err, err_cap)) {
    delete c;
    return nullptr;
  }
  c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->fd < 0) {
    snprintf(err, err_cap, "socket: %s", strerror(errno));
    delete c;
    return nullptr;
  }
  // The folder admits nobody else, so the file is never reachable before its mode is narrowed.
  if (bind(c->fd, (const sockaddr *)&a, sizeof a) != 0 || chmod(c->path, 0600) != 0 || listen(c->fd, 4) != 0) {
    snprintf(err, err_cap, "%s: %s", c->path, strerror(errno));
    close(c->fd);
    unlink(c->path);
    delete c;
    return nullptr;
  }
  snprintf(path, path_cap, "%s", c->path);
  return c;
}

// Returns the connection, -1 when accepting fails, or -2 when another user's client was turned
// away; peer_uid is written only in that last case. After -2 the endpoint still listens and can
// accept again.
int plat_ctl_accept(PlatCtl *c, u32 *peer_uid) {
  for (;;) {
    const int conn = accept4(c->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    ucred cred;
    socklen_t len = sizeof cred;
    // Without credentials the client cannot be checked, so it is dropped and the wait goes on.
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
      close(conn);
      continue;
    }
    const i64 t = test_owner.load(std::memory_order_relaxed);
    const u32 owner = t >= 0 ? (u32)t : (u32)getuid();
    if (cred.uid != owner) {
      close(conn);
      if (peer_uid) *peer_uid = cred.uid;
      return -2;
    }
    return conn;
  }
}

// On Linux this wakes a thread blocked in accept4, so plat_ctl_accept returns -1. The descriptor
// stays open until plat_ctl_close, so its number cannot be reused under that thread.
void plat_ctl_shutdown(PlatCtl *c) { shutdown(c->fd, SHUT_RDWR); }

// Frees c, so no thread may still be in plat_ctl_accept with it.
void plat_ctl_close(PlatCtl *c) {
  if (!c) return;
  close(c->fd);
  unlink(c->path);
  delete c;
}

long plat_ctl_read(int conn, void *buf, size_t cap) {
  for (;;) {
    const ssize_t r = read(conn, buf, cap);
    if (r >= 0) return (long)r;
    if (errno != EINTR) return -1;
  }
}

void plat_ctl_hangup(int conn) {
  if (conn >= 0) close(conn);
}

int plat_ctl_connect(const char *path) {
  sockaddr_un a;
  if (!to_addr(path, &a)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  for (;;) {
    if (connect(fd, (const sockaddr *)&a, sizeof a) == 0) return fd;
    if (errno != EINTR) break;
  }
  close(fd);
  return -1;
}

int plat_ctl_write(int conn, const void *data, size_t n) {
  const char *p = (const char *)data;
  while (n) {
    // send may take only part: of 10 bytes with 4 taken, the next round sends 6 from offset 4.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t w = send(conn, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w, n -= (size_t)w;
  }
  return 1;
}
