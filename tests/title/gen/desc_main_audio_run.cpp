// The audio variant's sound run (tests/title/audio/): the function that opens a renderer, sends
// its whole state once before Start and waits for a fixed number of audio frames; the wave data
// kzvwaves wrote, in the game's read-only data; and the work buffers and guest rings it keeps in
// its data. Only the audio variant describes it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/title/gen/title_audio.h"
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_main_audio_run(Title &t) {
  TitleModule &m = t.main;
  std::ifstream in(t.waves, std::ios::binary);
  std::vector<u8> waves((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (t.waves.empty() || waves.size() != TITLE_WAVE_BYTES) {
    fprintf(stderr, "kzvtitle: the audio variant needs --waves with the %llu bytes kzvwaves writes\n",
            (unsigned long long)TITLE_WAVE_BYTES);
    exit(1);
  }
  m.fn("arun", "main_audio_run", "kzt_audio_run", 64);
  m.bytes(RODATA, "arun_waves", std::move(waves), 16);
  m.object(DATA, "arun_param", 64, 16);
  m.object(DATA, "arun_handle", 16, 16);
  m.object(DATA, "arun_event", 64, 16);
  m.object(DATA, "arun_config", 512, 16);
  m.object(DATA, "arun_config_work", TITLE_ARUN_CONFIG_WORK, 64);
  m.object(DATA, "arun_work", TITLE_ARUN_WORK, 0x1000);
  // Effect parameters and splitter filters are built here before the helpers copy them.
  m.object(DATA, "arun_scratch", 256, 16);
  m.object(DATA, "arun_aux_send", 128 + 4 * TITLE_ARUN_AUX_CAPACITY, 64);
  m.object(DATA, "arun_aux_return", 128 + 4 * TITLE_ARUN_AUX_CAPACITY, 64);
  m.object(DATA, "arun_capture", 128 + 4 * TITLE_ARUN_CAPTURE_CAPACITY, 64, 0, "kzt_audio_run_capture");
  m.object(DATA, "arun_circular", TITLE_ARUN_CIRCULAR_BYTES, 64, 0, "kzt_audio_run_circular");
  m.object(DATA, "arun_text", 256, 8);
  // The step that failed (0 when every frame ran) and the frames waited for.
  m.object(DATA, "arun_result", 8, 8, 0, "kzt_audio_run_result");
  m.object(DATA, "arun_frames", 8, 8, 0, "kzt_audio_run_frames");
}
