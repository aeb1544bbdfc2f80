// The mix effects on records from the bytes: each step updates one of two effect slots with a
// record and runs it on a frame of eight mix buffers, as the mixer does after an update. A
// record the effects refuse ends the input through the fatal path, which returns here.
#include <csetjmp>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_fx_slot.h"
#include "core/base/host.h"
#include "fuzz/fuzz_audio_fx.h"

namespace {

sigjmp_buf g_back;
bool g_armed = false;

void on_fatal() {
  if (g_armed) siglongjmp(g_back, 1);
}

u8 *guest_at(void *ctx, u64 addr, u64 size) {
  auto *g = static_cast<std::vector<u8> *>(ctx);
  if (addr < FUZZ_FX_GUEST || addr - FUZZ_FX_GUEST > g->size() ||
      size > g->size() - (addr - FUZZ_FX_GUEST))
    rt_fatal("fuzz: guest block outside the client's memory");
  return g->data() + (addr - FUZZ_FX_GUEST);
}

EffectState g_slot[2];
std::vector<u8> g_guest(FUZZ_FX_GUEST_SIZE);
float g_buf[8][32];

void release() {
  for (EffectState &s : g_slot) {
    audio_fx_slot_free(&s);
    s = EffectState{};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  rt_on_fatal(on_fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int revision = 1 + data[0] % 15;
  memset(g_guest.data(), 0, g_guest.size());
  float *ptr[8];
  for (int b = 0; b < 8; b++) ptr[b] = g_buf[b];
  AudioFxFrame frame;
  frame.buf = ptr;
  frame.buffer_count = 8;
  frame.frame = 32;
  frame.revision = revision;
  frame.guest = guest_at;
  frame.guest_ctx = &g_guest;
  u32 reported = 0;
  frame.reported = &reported;
  if (sigsetjmp(g_back, 0) == 0) {
    g_armed = true;
    for (size_t at = 1; at + FUZZ_FX_STEP <= size; at += FUZZ_FX_STEP) {
      const u8 type = data[at] % 12, flags = data[at + 1];
      EffectState &s = g_slot[(flags & FUZZ_FX_SLOT1) ? 1 : 0];
      const bool enabled = flags & FUZZ_FX_ENABLED;
      audio_fx_slot_update(&s, type, flags & FUZZ_FX_NEW, enabled, data + at + 2, revision);
      for (int f = 0; f < ((flags & FUZZ_FX_TWICE) ? 2 : 1); f++) {
        for (int b = 0; b < 8; b++)
          for (int k = 0; k < 32; k++) g_buf[b][k] = 0.5f * std::sin(float(b * 32 + k));
        audio_fx_slot_run(&s, enabled, frame);
      }
    }
  }
  g_armed = false;
  release();
  return 0;
}
