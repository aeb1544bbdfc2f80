// Writes the seed scripts of fuzz_input_script into the folder given: the built-in presses of
// KZV_QUICK_RACE, the grammar's edge cases, and a recording written by the recorder while a
// short scripted session played.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "fuzz/seed_file.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"

namespace {

uint64_t tick;
int64_t world = -1;
uint64_t ticks(void) { return tick; }
int64_t world_us(void) { return world; }

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const char kSession[] =
    "3 A 4\n"
    "6 LSTICK 0 -32767 5\n"
    "p2 8 B 2\n"
    "15 X 10\n"
    "18 RSTICK 20000 20000 8\n"
    "@50 Y 100\n"
    "@80.5 RSTICK -32768 32767 200\n"
    "TitleWait+2 ZR 3\n";

const char kEdges[] =
    "p2 @150.5 B 100\n"
    "TitleWait+40 A 6\n"
    "10 LSTICK 0 -32767\n"
    "10 LSTICK 5\n"
    "10 a\n"
    "hello\n"
    "@2 A 2 # comment\r\n"
    "18446744073709551615 A 18446744073709551615\n"
    "18446744073709551616 A\n";

// Plays kSession for 40 ticks (the world clock starting at tick 20) and records it into path.
bool record(const std::string &dir, const std::string &path) {
  std::string script = dir + "/session.tmp";
  FILE *f = fopen(script.c_str(), "wb");
  if (!f) return false;
  fputs(kSession, f);
  fclose(f);
  cfg_load((dir + "/none.ini").c_str());
  cfg_set("KZV_INPUT_SCRIPT", script.c_str());
  cfg_set("KZV_INPUT_RECORD", path.c_str());
  static const InputHooks hooks = {nullptr, nullptr, nullptr, nullptr, ticks, world_us, nullptr, nullptr};
  input_hooks_set(&hooks);
  for (tick = 0; tick < 40; tick++) {
    world = tick < 20 ? -1 : (int64_t)(tick - 20) * 16600;
    if (tick == 5) input_script_phase("TitleWait");
    uint64_t b = 0;
    int32_t sl[2] = {0, 0}, sr[2] = {0, 0};
    plat_mutex_lock(&input_lock);
    script_apply(&b, sl, sr, 0);
    rec_apply(b, sl, sr);
    plat_mutex_unlock(&input_lock);
  }
  rec_flush_all();
  remove(script.c_str());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_input_script DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = seed_save(dir, "quick_free", bytes(script_quick_lines("free"))) &&
            seed_save(dir, "quick_tt", bytes(script_quick_lines("tt"))) &&
            seed_save(dir, "session", bytes(kSession)) && seed_save(dir, "edges", bytes(kEdges)) &&
            record(dir, dir + "/recording");
  if (!ok) {
    fprintf(stderr, "seeds_input_script: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
