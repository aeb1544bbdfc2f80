// Child processes with a piped standard output, each the leader of a process group of its own so
// that a kill reaches whatever it started.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_child.h"
#include "platform/platform.h"

extern char **environ;

struct PlatChild {
  pid_t pid;
  int out;                    // the read end of the pipe, non-blocking
  std::atomic<int> state;     // 0 running, 1 waited for (the group may still have members)
  int code;
};

namespace {

void say(char *err, size_t cap, const char *what, int e) {
  if (err && cap) snprintf(err, cap, "%s: %s", what, strerror(e));
}

}  // namespace

PlatChild *plat_child_start(const char *const *argv, const char *const *envp, char *err, size_t cap) {
  if (err && cap) err[0] = 0;
  if (!argv || !argv[0]) {
    say(err, cap, "no program", EINVAL);
    return nullptr;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    say(err, cap, "pipe", errno);
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&at);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  // The group of its own (process group id = its pid), and the default signal dispositions and
  // an empty mask: this process blocks or ignores signals its threads handle themselves.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, argv[0], &fa, &at, const_cast<char *const *>(argv),
                            envp ? const_cast<char *const *>(envp) : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(p[1]);
  if (r != 0) {
    close(p[0]);
    say(err, cap, argv[0], r);
    return nullptr;
  }
  fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
  PlatChild *c = new PlatChild;
  c->pid = pid;
  c->out = p[0];
  c->state.store(0);
  c->code = -1;
  return c;
}

long plat_child_read(PlatChild *c, void *buf, size_t n) {
  for (;;) {
    const ssize_t r = read(c->out, buf, n);
    if (r > 0) return (long)r;
    if (r == 0) return -1;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int plat_child_wait(PlatChild *c) {
  if (c->state.load() == 1) return c->code;
  int status = 0;
  pid_t r;
  do r = waitpid(c->pid, &status, 0);
  while (r < 0 && errno == EINTR);
  c->code = r == c->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  c->state.store(1);
  return c->code;
}

void plat_child_kill(PlatChild *c) {
  // The group outlives its leader while a member is left; once empty, the call finds no group.
  kill(-c->pid, SIGKILL);
}

void plat_child_free(PlatChild *c) {
  if (!c) return;
  plat_child_wait(c);
  close(c->out);
  delete c;
}
