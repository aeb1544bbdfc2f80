// A controller session fed by arbitrary bytes: the handshake's replies, then reports and replies
// in any order, with ticks between them. None of it may read outside a frame or hang.
//
// The input is a chain of frames, each [kind][length][bytes]: during the handshake every command
// is answered by the next frame; afterwards an odd kind is a report (arriving kind ms later), an
// even one a reply, and a kind of 0xFE a tick. Seeds are written by the build into
// <build>/fuzz/seeds/input_c2:
//   fuzz_input_c2 corpus/ <build>/fuzz/seeds/input_c2
#include <SDL3/SDL.h>

#include <cstdlib>

#include "input/input_c2_int.h"

namespace {

struct Feed {
  const uint8_t *p;
  size_t n;
  bool next(uint8_t *kind, const uint8_t **d, size_t *len) {
    if (n < 2) return false;
    *kind = p[0];
    size_t l = p[1] < n - 2 ? p[1] : n - 2;
    *d = p + 2;
    *len = l;
    p += 2 + l;
    n -= 2 + l;
    return true;
  }
};

Feed feed;
C2Session *session;
uint64_t now_ns = 1000000000;
bool awaiting;

uint64_t fake_clock(void) { return now_ns; }
int write_cmd(C2Link *, const uint8_t *, size_t) {
  awaiting = true;
  return 1;
}
int write_vib(C2Link *, const uint8_t *b, size_t n) { return b && n == C2_VIB_LEN; }
int start_input(C2Link *) { return 1; }
void pump(uint32_t ms) {
  now_ns += (uint64_t)ms * 1000000;
  uint8_t kind;
  const uint8_t *d;
  size_t len;
  // An exhausted input leaves every further command to its time limit.
  if (awaiting && feed.next(&kind, &d, &len)) corvel2_reply(session, d, len);
  awaiting = false;
}
void log_link(C2Link *) {}

const C2LinkOps ops = {write_cmd, write_vib, start_input, pump, log_link};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  if (!SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) abort();
  c2_test_set_clock(fake_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const uint16_t pids[4] = {C2_PID_TANDREL_R, C2_PID_TANDREL_L, C2_PID_SOLIDOR, 0x2068};
  static const uint8_t host[6] = {1, 2, 3, 4, 5, 6};
  feed = Feed{data + 1, size - 1};
  session = corvel2_new(nullptr, &ops, pids[data[0] & 3], data[0] & 4 ? C2_ADV_PAIR : C2_ADV_WAKE, host);
  if (!session) abort();
  if (corvel2_handshake(session)) {
    if (data[0] & 8) pad_rumble(session->pad, 0xFFFF, 0x1234);
    uint8_t kind;
    const uint8_t *d;
    size_t len;
    while (feed.next(&kind, &d, &len)) {
      if (kind == 0xFE) {
        now_ns += 15000000;
        corvel2_tick();
      } else if (kind & 1) {
        now_ns += (uint64_t)kind * 1000000;
        corvel2_report(session, d, len, now_ns);
      } else {
        corvel2_reply(session, d, len);
      }
    }
    SDL_UpdateJoysticks();
  }
  corvel2_close(session);
  session = nullptr;
  if (c2_pads()) abort();  // a pad outlived its last session
  return 0;
}
