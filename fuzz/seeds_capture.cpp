// Seed captures for fuzz_capture: record streams as the recorder writes them of the frame title
// (its starting state, a submit with texture pointers, a present and its frame), one of every
// record type, and each record alone.
#include <string>

#include "fuzz/seed_file.h"
#include "tests/gfx/cap/cap_records.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const std::vector<CapRecBytes> all = cap_test_records(0x10000000);
  bool ok = seed_save(dir, "all", cap_test_bytes(all));
  std::vector<CapRecBytes> frame;
  for (const CapRecBytes &r : all)
    if (r.type == CAP_META || r.type == CAP_MEM || r.type == CAP_TEXREG || r.type == CAP_SUBMIT ||
        r.type == CAP_PRESENT || r.type == CAP_FRAME)
      frame.push_back(r);
  ok = seed_save(dir, "frame", cap_test_bytes(frame)) && ok;
  for (const CapRecBytes &r : all)
    ok = seed_save(dir, (std::string("one-") + std::to_string(r.type)).c_str(), cap_test_bytes({all[0], r})) && ok;
  return ok ? 0 : 1;
}
