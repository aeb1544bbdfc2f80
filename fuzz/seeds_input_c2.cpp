// Writes the seed inputs of fuzz_input_c2: whole connections of each controller, answered as the
// session tests answer them, followed by reports, stray replies and ticks.
#include <cstdio>
#include <string>

#include "fuzz/seed_file.h"
#include "tests/input/c2/c2_fake_link.h"

namespace {

void frame(Bytes &out, uint8_t kind, const Bytes &b) {
  out.push_back(kind);
  out.push_back((uint8_t)b.size());
  out.insert(out.end(), b.begin(), b.end());
}

// The answers in the order the handshake asks for them.
Bytes handshake(uint16_t pid, bool pair) {
  C2Link l;
  l.answer_all(pid);
  auto mem = [&](uint32_t a) { return l.answers[{C2_CMD_MEMORY, C2_SUB_MEMORY_READ, a}]; };
  Bytes out;
  frame(out, 0, mem(C2_ADDR_INFO));
  if (pair)
    for (int i = 0; i < 4; i++) frame(out, 0, c2_ok(C2_CMD_PAIR));
  frame(out, 0, mem(C2_ADDR_MOTION_CAL));
  frame(out, 0, mem(C2_ADDR_USER_STICK1));
  if (pid == C2_PID_SOLIDOR) frame(out, 0, mem(C2_ADDR_USER_STICK2));
  frame(out, 0, c2_ok(C2_CMD_FEATURE));
  frame(out, 0, c2_ok(C2_CMD_FEATURE));
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  struct Seed {
    const char *name;
    uint8_t flags;  // bits 0..1 product, 2 Sync, 3 rumble
    uint16_t pid;
  } seeds[] = {{"right", 0x8, C2_PID_TANDREL_R}, {"left_sync", 0x5, C2_PID_TANDREL_L}, {"solidor", 0xA, C2_PID_SOLIDOR}};
  const int16_t raw[6] = {10, -4096, 30, 5, -5, 12};
  for (const Seed &s : seeds) {
    Bytes b = {s.flags};
    Bytes h = handshake(s.pid, s.flags & 4);
    b.insert(b.end(), h.begin(), h.end());
    for (uint32_t i = 0; i < 6; i++) {
      frame(b, 15, c2_report_bytes(100 + 15 * i, C2_A | C2_ZL | C2_HOME, 2048 + 100 * i, 1000, 3000, 2048, raw));
      frame(b, 0xFE, {});
    }
    frame(b, 0, c2_ok(C2_CMD_LEDS));
    frame(b, 1, Bytes(59, 0x11));
    if (!seed_save(dir, s.name, b)) {
      fprintf(stderr, "seeds_input_c2: %s/%s could not be written\n", dir.c_str(), s.name);
      return 1;
    }
  }
  return 0;
}
