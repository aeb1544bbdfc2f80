#include "bench/bench_vk_title.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_smoke.h"

namespace {

// Runs argv in a child with its output (both streams) read back; the exit status in *status.
std::string run(const std::vector<std::string> &args, int *status) {
  int fds[2];
  *status = -1;
  if (pipe(fds) != 0) return "";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "";
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    out.append(buf, (size_t)n);
  }
  close(fds[0]);
  waitpid(pid, status, 0);
  return out;
}

// The last lines of a child's output, for an error message.
std::string tail(const std::string &out) {
  return out.size() > 600 ? "..." + out.substr(out.size() - 600) : out;
}

}  // namespace

const BenchVkframe &bench_vkframe(void) {
  static BenchVkframe r = [] {
    BenchVkframe v;
    char dir[] = KZV_TEST_TMP "/bench_vkframe_XXXXXX";
    if ((mkdir(KZV_TEST_TMP, 0700) != 0 && errno != EEXIST) || !mkdtemp(dir)) {
      v.error = std::string("cannot make a profile folder under ") + KZV_TEST_TMP;
      return v;
    }
    const bool smoke = bench_smoke();
    // The first two frames build pipelines and meet every first use: they are left out.
    const std::vector<std::string> args = {KZV_VKFRAME_RUN, smoke ? KZV_TITLE_VKFRAME_DIR : KZV_TITLE_VKFRAME_HEAVY_DIR,
                                           dir, smoke ? "6" : "5", "2"};
    int status = 0;
    const std::string out = run(args, &status);
    const size_t at = out.find("vkframe-run: frames ");
    unsigned long long frames = 0, front = 0, replay = 0, ops = 0, subs = 0;
    double ms = 0;
    if (at == std::string::npos ||
        sscanf(out.c_str() + at, "vkframe-run: frames %llu ms_per_frame %lf front_ns %llu replay_ns %llu replay_ops %llu "
               "submits %llu", &frames, &ms, &front, &replay, &ops, &subs) != 6 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0 || ops == 0 || frames == 0) {
      v.error = "the vkframe title run gave no figures (status " + std::to_string(status) + "): " + tail(out);
      return v;
    }
    v.frames = (double)frames;
    v.ms_per_frame = ms;
    v.front_ns_per_op = (double)front / (double)ops;
    v.replay_ns_per_op = (double)replay / (double)ops;
    v.ops_per_frame = (double)ops / (double)subs;
    return v;
  }();
  return r;
}

const BenchVkref &bench_vkref(void) {
  static BenchVkref r = [] {
    BenchVkref v;
    std::vector<std::string> args = {KZV_VKREF_EXE, "--time", "3"};
    if (!bench_smoke()) args.insert(args.end(), {"--heavy", "--width", "1280", "--height", "720"});
    int status = 0;
    const std::string out = run(args, &status);
    const size_t at = out.find("vkref: frame time ");
    if (at == std::string::npos || sscanf(out.c_str() + at, "vkref: frame time %lf ms", &v.ms_per_frame) != 1 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      v.error = "vkref gave no frame time (status " + std::to_string(status) + "): " + tail(out);
      v.ms_per_frame = 0;
    }
    return v;
  }();
  return r;
}
