// The Opus decoder override on arbitrary packets with their 8-byte header: the first byte picks
// the decoder's rate and channels (a re-initialisation), the second the output buffer's size, the
// rest is what the game would submit. Whatever the bytes, the answer is a result code, never a
// read or write outside the buffers, and a success consumes no more than was passed and decodes
// no more samples than fit.
//   fuzz_ov_opus corpus/ <build>/fuzz/seeds/ov_opus
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"

namespace {

u64 call(const char *sym, std::initializer_list<u64> args) {
  static std::unique_ptr<Cpu> c(new Cpu{});
  memset(c->x, 0, sizeof c->x);
  int i = 0;
  for (u64 a : args) c->x[i++] = a;
  hostfn_override(sym)->fn(c.get());
  return c->x[0];
}

template <typename T>
u64 gp(T *p) {
  return (u64)(uintptr_t)p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int kRates[] = {8000, 12000, 16000, 24000, 48000};
  alignas(64) static u8 obj[64];
  static u8 work[0x9000];
  if (size < 2) return 0;
  int rate = kRates[data[0] % 5], channels = 1 + (data[0] >> 7);
  if (call(ov_sym::codec_Initialize, {gp(obj), (u64)rate, (u64)channels, gp(work), sizeof work})) abort();
  u64 frames = (u64)data[1] * 24;  // up to 6120 frames: 120 ms at 48 kHz fits at the top
  std::vector<int16_t> out(frames * channels + 1);
  std::vector<u8> in(data + 2, data + size);
  u64 consumed = 0;
  i32 samples = 0;
  u64 r = call(ov_sym::codec_Decode,
               {gp(obj), gp(&consumed), gp(&samples), gp(out.data()), frames * channels * 2, gp(in.data()), in.size()});
  if (r == 0 && (consumed > in.size() || consumed < 8 || samples < 0 || (u64)samples > frames)) abort();
  if (r != 0 && r != 0x1FCD1) abort();
  return 0;
}
