// The game's sound: once its first graphics call has returned, main starts a thread that opens an
// audio renderer through the SDK and plays a short tune on one voice, then keeps sending an update
// every audio frame. Its guest code is guest/main_audio.cpp.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_main_audio(Title &t) {
  TitleModule &m = t.main;
  m.fn("audio_boot", "main_audio_boot", "kzt_audio_boot", 32);
  m.fn("audio_tune", "main_audio_tune", "kzt_audio_tune", 64);
  m.plt("_ZN2vz2os12CreateThreadEPNS0_10ThreadTypeEPFvPvES3_S3_mi", "plt_os_create_thread");
  m.plt("_ZN2vz2os11StartThreadEPNS0_10ThreadTypeE", "plt_os_start_thread");
  m.object(DATA, "audio_thread", 0x40, 16);
  m.object(DATA, "audio_stack", TITLE_AUDIO_STACK, 16);
  m.object(DATA, "audio_param", 256, 16);
  m.object(DATA, "audio_handle", 16, 16);
  m.object(DATA, "audio_event", 64, 16);
  m.object(DATA, "audio_config", 512, 16);
  m.object(DATA, "audio_config_work", TITLE_AUDIO_CONFIG_WORK, 64);
  m.object(DATA, "audio_work", TITLE_AUDIO_WORK, 0x1000);
  m.object(DATA, "audio_wave", 2 * TITLE_AUDIO_TUNE_SAMPLES, 16);
  // The tune's progress: the step that failed (0 while all is well) and the updates sent.
  m.constants["audio_stack_size"] = TITLE_AUDIO_STACK;
  m.constants["audio_work_size"] = TITLE_AUDIO_WORK;
  m.constants["audio_config_work_size"] = TITLE_AUDIO_CONFIG_WORK;
  m.constants["audio_note_samples"] = TITLE_AUDIO_NOTE_SAMPLES;
  m.constants["audio_tune_samples"] = TITLE_AUDIO_TUNE_SAMPLES;
  m.object(DATA, "audio_result", 4, 4, 0, "kzt_audio_tune_result");
  m.object(DATA, "audio_updates", 8, 8, 0, "kzt_audio_tune_updates");
}
