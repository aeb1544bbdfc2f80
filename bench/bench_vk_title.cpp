/*
 * Runs the vkframe title and vkref as child processes and turns the line of figures each prints
 * into a struct. The figures arrive only as text, so both paths search the child's output for a
 * fixed prefix, parse from there and also require exit code 0. Results stay in function statics
 * for the life of the process, failures included, so a reader checks error before it uses a
 * number.
 */
#include "bench/bench_vk_title.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_smoke.h"
#include "tests/support/child.h"

namespace {

// The last lines of a child's output, for an error message.
std::string tail(const std::string &out) {
  // Output of 600 characters is kept whole; 601 gives "..." and the last 600.
  return out.size() > 600 ? "..." + out.substr(out.size() - 600) : out;
}

BenchVkframe run_vkframe(BenchReplay how) {
  BenchVkframe v;
  const std::string dir = bench_profile_dir("bench_vkframe", &v.error);
  if (dir.empty()) return v;
  const bool smoke = bench_smoke();
  const char *title = smoke ? KZV_TITLE_VKFRAME_DIR : KZV_TITLE_VKFRAME_HEAVY_DIR;
  std::vector<std::string> env;
  if (how == BENCH_REPLAY_CHUNKS) {
    title = smoke ? KZV_TITLE_VKFRAME_NOCOUNT_DIR : KZV_TITLE_VKFRAME_HEAVY_NOCOUNT_DIR;
    env = {"KZV_REPLAY_PAR=1", "KZV_REPLAY_PAR_WARM=0"};
  } else if (how == BENCH_REPLAY_REUSE) {
    env = {"KZV_DRAW_CACHE=1", "KZV_REUSE=1"};
  } else if (how == BENCH_REPLAY_CACHE) {
    env = {"KZV_DRAW_CACHE=1", "KZV_REUSE=0"};
  }
  // The first two frames build pipelines and meet every first use: they are left out.
  const int measured = smoke ? 6 : 5;
  if (how == BENCH_REPLAY_CAPTURE) {
    // Set before the run, so it is filled even when the run then fails.
    v.capture_dir = dir + "/cap";
    // The run ends at once after its last present: the capture ends a present before it, whole.
    env = {"KZV_CAPTURE=1", "KZV_CAPTURE_AT=3", "KZV_CAPTURE_FRAMES=" + std::to_string(measured - 3),
           "KZV_CAPTURE_DIR=" + v.capture_dir, "KZV_CAPTURE_EXIT=0"};
  }
  const ChildResult c = run_program(KZV_VKFRAME_RUN, {title, dir, std::to_string(measured), "2"}, env);
  const std::string &out = c.output;
  const size_t at = out.find("vkframe-run: frames ");
  unsigned long long frames = 0, front = 0, replay = 0, ops = 0, subs = 0, hits = 0, looked = 0;
  double ms = 0;
  // All eight fields must parse in this order, so a change to the child's line has to be made here
  // too. Zero ops is refused because the per-op figures divide by it.
  if (at == std::string::npos ||
      sscanf(out.c_str() + at, "vkframe-run: frames %llu ms_per_frame %lf front_ns %llu replay_ns %llu replay_ops %llu "
             "submits %llu reuse_hits %llu reuse_looked %llu", &frames, &ms, &front, &replay, &ops, &subs, &hits,
             &looked) != 8 ||
      c.exit_code != 0 || ops == 0 || frames == 0) {
    v.error = "the vkframe title run gave no figures (exit " + std::to_string(c.exit_code) + "): " + tail(out);
    return v;
  }
  v.frames = (double)frames;
  v.ms_per_frame = ms;
  v.front_ns_per_op = (double)front / (double)ops;
  // For example, 2000000 ns over 4000 ops is 500 ns per op.
  v.replay_ns_per_op = (double)replay / (double)ops;
  v.ops_per_frame = (double)ops / (double)subs;
  v.reuse_hits = (double)hits;
  v.reuse_looked = (double)looked;
  return v;
}

}  // namespace

std::string bench_profile_dir(const char *name, std::string *error) {
  std::string t = std::string(KZV_TEST_TMP) + "/" + name + "_XXXXXX";
  // A folder left by an earlier run (EEXIST) is fine. mkdtemp replaces the XXXXXX inside t itself,
  // so t is the final path afterwards.
  if ((mkdir(KZV_TEST_TMP, 0700) != 0 && errno != EEXIST) || !mkdtemp(t.data())) {
    *error = std::string("cannot make a profile folder under ") + KZV_TEST_TMP;
    return "";
  }
  return t;
}

const BenchVkframe &bench_vkframe(BenchReplay how) {
  static BenchVkframe r[BENCH_REPLAY_N];
  static bool done[BENCH_REPLAY_N];
  // done is set for a failed run too, so every later caller gets the same error and the child is
  // not started again. Nothing here locks.
  if (!done[how]) r[how] = run_vkframe(how), done[how] = true;
  return r[how];
}

const char *bench_vkframe_title(void) { return bench_smoke() ? KZV_TITLE_VKFRAME_DIR : KZV_TITLE_VKFRAME_HEAVY_DIR; }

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
      // The time may have parsed although the exit code was bad, so it is cleared along with
      // setting the error.
      v.ms_per_frame = 0;
    }
    return v;
  }();
  return r;
}
