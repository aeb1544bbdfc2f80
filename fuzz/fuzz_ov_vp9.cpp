// VP9 packets into a movie decoder, through the game's calls: submission, the decoder thread,
// output slots, properties and NV12 and RGBA reads of whatever came out. The input is a run of
// packets, each a 4-byte little-endian size and its bytes; a size past the end takes the rest.
//
// Seeds are the frames of the build's test streams (<build>/fuzz/seeds/ov_vp9):
//   fuzz_ov_vp9 corpus/ <build>/fuzz/seeds/ov_vp9
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_int.h"
#include "tests/sdk/ov/vp9/vp9_flag_events.h"

namespace {

Cpu cpu;
u64 stack[8];

void call(const char *sym, std::initializer_list<u64> args) {
  int i = 0;
  for (u64 a : args) {
    if (i < 8) cpu.x[i] = a;
    else stack[i - 8] = a;
    ++i;
  }
  cpu.sp = reinterpret_cast<u64>(stack);
  const RtHostEntry *e = hostfn_override(sym);
  if (!e) abort();
  e->fn(&cpu);
}

alignas(16) u8 record[64];
alignas(16) u8 pools[2][32];
u8 luma[64 * 64], chroma[64 * 32], rgba[32 * 4 * 16];

// Takes every decoded frame out through a slot, reads it and gives the slot back.
void take_out() {
  vp9_test_drain(record);
  for (;;) {
    i32 slot = -1;
    u64 sync[2] = {0, 0};
    call(ov_sym::codec_AcquireVp9DecoderOutputBuffer, {(u64)&slot, (u64)sync, (u64)record});
    call(ov_sym::syncpt_sdk_TryWaitSyncPoint, {(u64)sync});
    const bool ready = cpu.x[0] == 1;
    if (ready) {
      i32 w, h, w2, h2, cs;
      i64 pts;
      u8 eos;
      call(ov_sym::codec_GetVp9DecoderOutputBufferProperties,
           {(u64)&w, (u64)&h, (u64)&w2, (u64)&h2, (u64)&cs, (u64)&pts, (u64)&eos, (u64)record, (u64)slot});
      call(ov_sym::codec_ReadDecoderOutputImageNv12,
           {(u64)pools[slot], 0, 3, 1, 64, 64, (u64)luma, 64, sizeof luma, (u64)chroma, 64, sizeof chroma});
      call("_ZN2vz5codec26ReadDecoderOutputImageRgbaEPNS0_20DecoderImagePoolTypeEiiiiiPvmm",
           {(u64)pools[slot], 0, 1, 0, 32, 16, (u64)rgba, 128, sizeof rgba});
    }
    call(ov_sym::codec_ReleaseVp9DecoderOutputBuffer, {(u64)record, (u64)slot, (u64)sync});
    if (!ready) return;  // the acquire ran ahead of the decoder; the next frame takes it
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  rt_config()->gpu = "null";
  vp9_test_events(vp9test::FakeEvents::set());
  memset(record, 0, sizeof record);
  call(ov_sym::codec_InitializeVp9Decoder_work, {(u64)record, 0, 4096, 0, 64, 64, 2, 0, 1});
  for (int s = 0; s < 2; ++s) call(ov_sym::codec_RegisterVp9DecoderBuffer, {(u64)record, (u64)s, (u64)pools[s], 0});
  size_t at = 0;
  i64 pts = 0;
  while (at < size) {
    u32 n = 0;
    memcpy(&n, data + at, size - at < 4 ? size - at : 4);
    at += size - at < 4 ? size - at : 4;
    if (n > size - at) n = (u32)(size - at);
    u64 taken = 0;
    call(ov_sym::codec_SubmitVp9DecoderInputBuffer, {(u64)&taken, (u64)record, (u64)(data + at), n, (u64)pts++, 0});
    if (cpu.x[0] != 0) abort();  // never busy: every frame is taken out after each packet
    at += n;
    take_out();
  }
  u64 taken = 0;
  call(ov_sym::codec_SubmitVp9DecoderInputBuffer, {(u64)&taken, (u64)record, 0, 0, (u64)pts, 1});
  take_out();
  call(ov_sym::codec_FlushVp9Decoder, {(u64)record});
  call(ov_sym::codec_FinalizeVp9Decoder, {(u64)record});
  return 0;
}
