// Writes the seed sessions of fuzz_ctl into the folder given: every command as a client sends
// it, lines split anywhere, a last line without its feed, and lines of and past the limit.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[argc - 1];
  const std::string every =
      "\x10shot /tmp/a.png\nscreen /tmp/s.png\nscreens 3 /tmp/series\ndump /tmp/d\ndump /tmp/d ubo\n"
      "dump /tmp/d log 4\nflight\npress 10 A 5\ntex 0x7000001000\nmem 7000000000 100 /tmp/m.bin\n"
      "capture /tmp/c 3\nseq\npause\nresume\nstep\nstep 3\nvram\ntrim 64\nframe\nfocus 0\nfocus 1\n";
  const std::string edges = std::string("\x01") + "shot\nflights\nscreens 0 x\nmem zz\r\nfocus 2\n\n\t\nstep -4\ntrim 0\nfram" +
                            "e\n" + std::string(600, 'x') + "\nframe\n" + std::string(511, 'y') + "frame";
  bool ok = seed_save(dir, "every_command", bytes(every));
  ok &= seed_save(dir, "edges", bytes(edges));
  ok &= seed_save(dir, "last_line_without_feed", bytes("\x03seq\nfocus 1"));
  return ok ? 0 : 1;
}
