// The game's sound: a thread that opens an audio renderer through the SDK, plays a tune of four
// notes once on one voice and then sends an update every audio frame while the game runs. A step
// that fails leaves its number in audio_result and ends the thread; the game goes on silent.
#include <cmath>

#include "sdk_audio.h"

namespace {

// The steps, as audio_result reports them.
enum : u32 { TUNE_OPEN = 1, TUNE_CONFIG = 2, TUNE_VOICE = 3, TUNE_START = 4, TUNE_UPDATE = 5, TUNE_WORK = 6 };

// Where each guest function issues its calls: its own address plus an offset inside it.
constexpr u64 AT = 0x10;

u64 call(Cpu *c, u64 stub, u64 k, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0) {
  c->x[0] = x0;
  c->x[1] = x1;
  c->x[2] = x2;
  c->x[3] = x3;
  c->x[4] = x4;
  c->x[5] = x5;
  guest_call(c, stub, title::main::audio_tune + AT + 4 * k);
  return c->x[0];
}

void set_v0(Cpu *c, float f) {
  c->v[0][0] = 0;
  c->v[0][1] = 0;
  __builtin_memcpy(&c->v[0][0], &f, sizeof f);
}

// C5, E5, G5, C6 as soft square waves, with a short fade at each note's ends.
void write_tune() {
  static const double kHz[4] = {523.25, 659.25, 783.99, 1046.5};
  int16_t *s = reinterpret_cast<int16_t *>(title::main::audio_wave);
  const u64 n = title::main::audio_note_samples, fade = 480;
  for (u64 k = 0; k < 4; ++k) {
    for (u64 i = 0; i < n; ++i) {
      double phase = std::fmod((double)i * kHz[k] / 48000.0, 1.0);
      double env = std::fmin(1.0, std::fmin((double)i, (double)(n - 1 - i)) / (double)fade);
      s[k * n + i] = (int16_t)((phase < 0.5 ? 1.0 : -1.0) * 6000.0 * env);
    }
  }
}

void stop(u32 step) { guest_ref<u32>(title::main::audio_result) = step; }

}  // namespace

// kzt_audio_boot: the tune's thread, created and started; the game does not wait for it.
void main_audio_boot(Cpu *c) {
  GuestSaved saved(c);
  u64 at = title::main::audio_boot + AT;
  c->x[0] = title::main::audio_thread;
  c->x[1] = title::main::audio_tune;
  c->x[2] = 0;
  c->x[3] = title::main::audio_stack;
  c->x[4] = title::main::audio_stack_size;
  c->x[5] = 8;
  guest_call(c, title::main::plt_os_create_thread, at);
  if (c->x[0] != 0) {
    stop(TUNE_OPEN);
    return;
  }
  c->x[0] = title::main::audio_thread;
  guest_call(c, title::main::plt_os_start_thread, at + 4);
}

// kzt_audio_tune: the thread.
void main_audio_tune(Cpu *c) {
  GuestSaved saved(c);
  using namespace title::main;
  call(c, plt_audio_init_parameter, 0, audio_param);
  u64 work = call(c, plt_audio_work_size, 1, audio_param);
  if (work == 0 || work > audio_work_size) return stop(TUNE_WORK);
  if (call(c, plt_audio_open, 2, audio_handle, audio_event, audio_param, audio_work, work) != 0) return stop(TUNE_OPEN);
  u64 handle = guest_ref<u64>(audio_handle);
  u64 config_work = call(c, plt_audio_config_size, 3, audio_param);
  if (config_work > audio_config_work_size ||
      call(c, plt_audio_init_config, 4, audio_config, audio_param, audio_config_work, config_work) != 0)
    return stop(TUNE_CONFIG);
  write_tune();
  set_v0(c, 1.0f);
  if (call(c, plt_audio_kzt_voice, 5, audio_config, 0, 48000, 0) != 0 ||
      call(c, plt_audio_kzt_wave, 6, audio_config, 0, 0, audio_wave, 2 * audio_tune_samples, 0) != 0)
    return stop(TUNE_VOICE);
  // The first update goes before Start, so that the first frame already has the voice and sink.
  if (call(c, plt_audio_update, 10, handle, audio_config) != 0) return stop(TUNE_UPDATE);
  if (call(c, plt_audio_start, 7, handle) != 0) return stop(TUNE_START);
  for (;;) {
    call(c, plt_os_wait_system_event, 8, audio_event);
    if (call(c, plt_audio_update, 9, handle, audio_config) != 0) return stop(TUNE_UPDATE);
    ++guest_ref<u64>(audio_updates);
  }
}
