// Command socket bytes: cut into lines as the socket's reader cuts them (the input's first byte
// picks the write sizes), each line carried out by the command interpreter on targets that only
// count. Whatever the bytes, every line handed over is terminated and at most 510 bytes long, and
// no target is asked to act on guest memory.
//
// Seeds (command sessions of every command, split and overlong lines) are written by the build
// into <build>/fuzz/seeds/ctl:
//   fuzz_ctl corpus/ <build>/fuzz/seeds/ctl
#include <cstdlib>
#include <cstring>

#include "core/base/ctl/ctl.h"
#include "core/base/ctl/ctl_int.h"

namespace {

int acted;

void run(const char *line, void *) {
  if (strlen(line) > 510) abort();
  ctl_run(line);
}

const CtlTargets kTargets = {
    .frames = [] { return (u64)1; },
    .shot = [](const char *p) { acted += p[0] != 0; },
    .screen = [](const char *p) { acted += p[0] != 0; },
    .screens = [](const char *d, int n) { acted += n > 0 && d[0]; },
    .dump = [](const char *d, int, int, int) { return (int)(d[0] != 0); },
    .flight = [] { return 1; },
    .press = [](const char *l) { return (int)(l[0] != 0); },
    .tex = [](u64) { ++acted; },
    .guest_range = [](u64, u64) { return 0; },  // never writes a file
    .commit = [](u64, u64) { abort(); },        // refused ranges are never committed
    .capture = [](const char *d, int n) { return (int)(n > 0 && d[0]); },
    .seq = [] { ++acted; },
    .freeze = [](int, i64 n) { acted += n >= 0; },
    .vram = [] { ++acted; },
    .relieve = [](u64 b, const char *) { acted += b > 0; },
    .focus = [](int in) { acted += in; },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  ctl_targets_set(&kTargets);
  CtlLines l;
  ctl_lines_reset(&l);
  const size_t step = n ? 1 + data[0] % 64 : 1;
  for (size_t at = 0; at < n; at += step) ctl_lines_feed(&l, (const char *)data + at, n - at < step ? n - at : step, run, nullptr);
  ctl_lines_end(&l, run, nullptr);
  return 0;
}
