// Writes the seed node tables of fuzz_seqnodes into the folder given last: the test title's own
// table (the first argument) and the format's edge cases.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[argc - 1];
  std::ifstream title(argv[1], std::ios::binary);
  std::stringstream s;
  s << title.rdbuf();
  if (s.str().empty()) return 3;
  bool ok = seed_save(dir, "title", bytes(s.str()));
  ok &= seed_save(dir, "edges",
                  bytes("# comment\n\n1 8b0000 ReadyRace\r\n2 fffff8 Edge\n3 1000000 Past\n4 ffffffffffffff00 Wrap\n"
                        "zz 10 Bad\n5 20\n6 30 " +
                        std::string(60, 'n') + "\n7 40 Last"));
  return ok ? 0 : 1;
}
