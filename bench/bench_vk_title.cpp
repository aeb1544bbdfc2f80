#include "bench/bench_vk_title.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_smoke.h"
#include "tests/support/child.h"

namespace {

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
    const ChildResult c = run_program(KZV_VKFRAME_RUN, {smoke ? KZV_TITLE_VKFRAME_DIR : KZV_TITLE_VKFRAME_HEAVY_DIR, dir,
                                                         smoke ? "6" : "5", "2"});
    const std::string &out = c.output;
    const size_t at = out.find("vkframe-run: frames ");
    unsigned long long frames = 0, front = 0, replay = 0, ops = 0, subs = 0;
    double ms = 0;
    if (at == std::string::npos ||
        sscanf(out.c_str() + at, "vkframe-run: frames %llu ms_per_frame %lf front_ns %llu replay_ns %llu replay_ops %llu "
               "submits %llu", &frames, &ms, &front, &replay, &ops, &subs) != 6 ||
        c.exit_code != 0 || ops == 0 || frames == 0) {
      v.error = "the vkframe title run gave no figures (exit " + std::to_string(c.exit_code) + "): " + tail(out);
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
    std::vector<std::string> args = {"--time", "3"};
    if (!bench_smoke()) args.insert(args.end(), {"--heavy", "--width", "1280", "--height", "720"});
    const ChildResult c = run_program(KZV_VKREF_EXE, args);
    const std::string &out = c.output;
    const size_t at = out.find("vkref: frame time ");
    if (at == std::string::npos || sscanf(out.c_str() + at, "vkref: frame time %lf ms", &v.ms_per_frame) != 1 ||
        c.exit_code != 0) {
      v.error = "vkref gave no frame time (exit " + std::to_string(c.exit_code) + "): " + tail(out);
      v.ms_per_frame = 0;
    }
    return v;
  }();
  return r;
}
