// Process control: exit, re-execution, child runs of the program itself, environment, times.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/sys/posix_procfs_int.h"

extern char **environ;

namespace {

// The command line this process was started with, as the kernel keeps it.
std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  static char raw[1 << 17];
  long n = procfs_read("/proc/self/cmdline", raw, sizeof raw);
  for (long i = 0; i < n;) {
    size_t len = strnlen(raw + i, (size_t)(n - i));
    args.emplace_back(raw + i, len);
    i += (long)len + 1;
  }
  return args;
}

std::vector<char *> argv_of(std::vector<std::string> &args) {
  std::vector<char *> v;
  for (std::string &a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

int exit_code_of(int status, int unreadable) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return unreadable;
}

}  // namespace

void plat_exit(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

void plat_reexec(void) {
  fflush(stdout);
  fflush(stderr);
  std::vector<std::string> args = own_command_line();
  pid_t pid = -1;
  int err = 0;
  if (args.empty()) {
    err = ENOENT;
  } else {
    std::vector<char *> argv = argv_of(args);
    pid = fork();
    if (pid == 0) {
      execve("/proc/self/exe", argv.data(), environ);
      _exit(127);
    }
    if (pid < 0) err = errno;
  }
  if (pid < 0) {
    fprintf(stderr, "FATAL: re-running the process failed (error %lu)\n", (unsigned long)err);
    plat_exit(70);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) plat_exit(70);
  }
  plat_exit(exit_code_of(status, 70));
}

int plat_run_self(const char *env_name, const char *env_value, char *out, size_t cap, u32 timeout_ms) {
  std::vector<std::string> args = own_command_line();
  if (args.empty() || !env_name || !env_name[0]) return -1;
  // The child gets the variable in an environment of its own; ours is never changed, so a
  // value the caller had is kept as it was.
  std::vector<std::string> env_store;
  size_t name_len = strlen(env_name);
  for (char **e = environ; *e; ++e) {
    if (strncmp(*e, env_name, name_len) == 0 && (*e)[name_len] == '=') continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back(std::string(env_name) + "=" + (env_value ? env_value : ""));
  std::vector<char *> envp = argv_of(env_store);
  std::vector<char *> argv = argv_of(args);

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return -1;
  }

  // One time limit for the whole run: a child that closes its output and runs on is ended at
  // the same deadline as one that keeps it open.
  const u64 deadline = timeout_ms ? plat_now_ns() + (u64)timeout_ms * 1000000ull : 0;
  // Milliseconds left, rounded up; -1 without a limit, 0 once the deadline has passed.
  auto left_ms = [&]() -> int {
    if (!deadline) return -1;
    u64 now = plat_now_ns();
    if (now >= deadline) return 0;
    u64 ms = (deadline - now + 999999ull) / 1000000ull;
    return ms > (u64)INT_MAX ? INT_MAX : (int)ms;
  };
  int status = 0;
  bool ended = false, killed = false, readable = true;
  auto reap = [&](int flags) {
    for (;;) {
      pid_t r = waitpid(pid, &status, flags);
      if (r < 0 && errno == EINTR) continue;
      if (r == pid) ended = true;
      if (r < 0) {
        ended = true;  // already reaped elsewhere: its exit code cannot be read
        readable = false;
      }
      return;
    }
  };
  // At the deadline: a child that has not ended yet is ended now.
  auto enforce = [&] {
    if (ended) return;
    reap(WNOHANG);
    if (ended) return;
    kill(pid, SIGKILL);
    killed = true;
    reap(0);
  };

  size_t held = 0;
  char sink[512];
  for (;;) {
    int ms = left_ms();
    if (ms == 0) enforce();
    struct pollfd pf = {p[0], POLLIN, 0};
    // Past the deadline only what is already in the pipe is taken: a process the child left
    // behind could hold the pipe open for ever.
    int pr = poll(&pf, 1, ms);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) break;
    if (pr == 0) {
      if (ms == 0) break;
      continue;
    }
    char *dst = sink;
    size_t room = sizeof sink;
    if (cap > 1 && held < cap - 1) {
      dst = out + held;
      room = cap - 1 - held;
    }
    ssize_t r = read(p[0], dst, room);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (dst != sink) held += (size_t)r;
  }
  close(p[0]);
  if (cap >= 1 && out) out[held] = 0;

  // The output has ended; the child may still run. Its end is awaited on a descriptor of the
  // process where the system has one, else in short naps.
  if (!ended && !deadline) reap(0);
  if (!ended) {
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    for (;;) {
      reap(WNOHANG);
      if (ended) break;
      int ms = left_ms();
      if (ms == 0) {
        enforce();
        break;
      }
      if (pidfd >= 0) {
        struct pollfd pf = {pidfd, POLLIN, 0};
        poll(&pf, 1, ms);
      } else {
        struct timespec nap = {0, 1000000L};
        nanosleep(&nap, nullptr);
      }
    }
    if (pidfd >= 0) close(pidfd);
  }
  if (killed || !readable) return 1;
  return exit_code_of(status, 1);
}

int plat_setenv(const char *name, const char *value) {
  if (!name || !name[0] || strchr(name, '=')) return 0;
  if (!value || !value[0]) return unsetenv(name) == 0 ? 1 : 0;
  return setenv(name, value, 1) == 0 ? 1 : 0;
}

size_t plat_getenv(const char *name, char *out, size_t cap) {
  if (!name || strlen(name) >= 256) return 0;
  const char *v = getenv(name);
  if (!v || !v[0]) return 0;
  size_t n = strlen(v);
  if (n >= 2048 || !out || n + 1 > cap) return 0;
  memcpy(out, v, n + 1);
  return n;
}

u32 plat_process_id(void) { return (u32)getpid(); }

int plat_process_alive(u32 pid) {
  if (pid == 0) return 0;
  if (kill((pid_t)pid, 0) != 0) return errno == EPERM ? 1 : 0;
  // A process that has ended but not been reaped still answers kill(): it no longer runs.
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  char st[1024];
  if (procfs_read(path, st, sizeof st) <= 0) return 1;
  const char *close_paren = strrchr(st, ')');
  return !(close_paren && close_paren[1] == ' ' && (close_paren[2] == 'Z' || close_paren[2] == 'X'));
}

u64 plat_process_cpu_ns(void) {
  struct timespec t;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return (u64)t.tv_sec * 1000000000ull + (u64)t.tv_nsec;
}

u64 plat_process_uptime_ns(void) {
  char st[1024];
  if (procfs_read("/proc/self/stat", st, sizeof st) <= 0) return 0;
  // Field 22 (start time in clock ticks since boot) counts from after the command name.
  const char *p = strrchr(st, ')');
  unsigned long long start = 0;
  int field = 2;
  for (; p && *p; ++p) {
    if (*p == ' ') {
      ++field;
      if (field == 22) {
        start = strtoull(p + 1, nullptr, 10);
        break;
      }
    }
  }
  long hz = sysconf(_SC_CLK_TCK);
  struct timespec now;
  if (!start || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  u64 now_ns = (u64)now.tv_sec * 1000000000ull + (u64)now.tv_nsec;
  u64 start_ns = (u64)start * (1000000000ull / (u64)hz);
  return now_ns > start_ns ? now_ns - start_ns : 0;
}
