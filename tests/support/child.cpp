/*
 * Runs a callback in a forked child and returns its output and how it ended. run_kzv and
 * run_program build on run_in_child by passing a callback that sets up the process and execs. Both
 * output streams share one pipe, which the parent drains before it reaps the child.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, (size_t)n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

ChildResult finish(pid_t pid, int rd) {
  ChildResult r;
  // Drain before waiting: a child that filled the pipe would block in write and never exit.
  r.output = drain(rd);
  close(rd);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.exit_code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

}  // namespace

ChildResult run_in_child(const std::function<void()> &fn) {
  int p[2];
  if (pipe(p) != 0) return {};
  // Flush first, or the child would inherit the pending text and print it again into the pipe.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[1]);
    fn();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  // Without this close the parent itself would hold the pipe open and drain would never reach end
  // of file.
  close(p[1]);
  return finish(pid, p[0]);
}

ChildResult run_program(const std::string &path, const std::vector<std::string> &args,
                        const std::vector<std::string> &env, const std::string &cwd) {
  return run_in_child([&] {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const std::string &e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
      }
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails.
    _exit(127);
  });
}

ChildResult run_kzv(const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &cwd) {
  return run_program(KZV_EXE, args, env, cwd);
}
