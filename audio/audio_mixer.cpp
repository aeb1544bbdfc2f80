// The mixer's life with its renderer, the frame set-up and what it hands on to the output and
// the effects.
#include <cstdlib>
#include <cstring>

#include "audio/audren_fx_int.h"
#include "audio/audio_mixer.h"
#include "audio/audren_out_int.h"
#include "core/base/host.h"

void audio_mixer_open(AudioRenderer *r) {
  const AudrenParameter &p = r->param;
  Mixer *m = static_cast<Mixer *>(calloc(1, sizeof(Mixer)));
  if (!m) rt_fatal("audio mixer allocation");
  if (p.sample_count < 1 || p.sample_count > 1024 || p.mix_buffer_count < 1 || p.mix_buffer_count > 512)
    rt_fatal("audio mixer frame / buffer count");
  m->nbuf = p.mix_buffer_count;
  m->frame = p.sample_count;
  m->nsplit = p.splitter_count > 0 ? p.splitter_count : 0;
  m->ndest = p.splitter_destination_count > 0 ? p.splitter_destination_count : 0;
  m->buf = static_cast<float *>(calloc((size_t)m->nbuf * (size_t)m->frame, sizeof(float)));
  m->offset = static_cast<int *>(calloc((size_t)p.submix_count + 1, sizeof(int)));
  m->split = static_cast<SplitInfo *>(calloc(m->nsplit ? (size_t)m->nsplit : 1, sizeof(SplitInfo)));
  m->dest = static_cast<SplitDest *>(calloc(m->ndest ? (size_t)m->ndest : 1, sizeof(SplitDest)));
  if (!m->buf || !m->offset || !m->split || !m->dest) rt_fatal("audio mixer tables");
  const size_t ns = (size_t)p.sink_count;
  m->sink_address = static_cast<u64 *>(calloc(ns, sizeof(u64)));
  m->sink_size = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  m->sink_offset = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  m->sink_old = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  m->sink_written = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  if (!m->sink_address || !m->sink_size || !m->sink_offset || !m->sink_old || !m->sink_written)
    rt_fatal("audio sink state allocation");
  r->mixer = m;
  audren_out.audio_out_open(r);
}

void audio_mixer_close(AudioRenderer *r) {
  Mixer *m = r->mixer;
  if (!m) return;
  audren_out.audio_out_close(r);
  audren_fx.audio_fx_close(r);
  for (int i = 0; i < m->nsplit; i++) free(m->split[i].ids);
  free(m->split);
  free(m->dest);
  free(m->sink_address);
  free(m->sink_size);
  free(m->sink_offset);
  free(m->sink_old);
  free(m->sink_written);
  free(m->buf);
  free(m->offset);
  free(m);
  r->mixer = nullptr;
}

void audio_mixer_set_running(AudioRenderer *r, int running) {
  if (r->mixer) audren_out.audio_out_set_running(r, running);
}

void audio_mixer_update_effects(AudioRenderer *r) { audren_fx.audio_fx_update(r); }

void audio_mixer_effect_result(AudioRenderer *r, int id, u8 *out, u32 size) {
  audren_fx.audio_fx_result(r, id, out, size);
}

u32 audio_mixer_sink_written(AudioRenderer *r, int sink) {
  return r->mixer && sink >= 0 && sink < r->param.sink_count ? r->mixer->sink_written[sink] : 0;
}

void audio_mixer_render(AudioRenderer *r, double seconds) {
  Mixer *m = r->mixer;
  if (!m) return;
  memset(m->buf, 0, (size_t)m->nbuf * (size_t)m->frame * sizeof(float));
  int used = 0;
  for (int i = 0; i <= r->param.submix_count; i++) {
    m->offset[i] = used;
    if (r->mixes[i].in_use) used += r->mixes[i].buffer_count;
  }
  if (used > m->nbuf) {
    rt_log("audio: mixes use %d buffers, renderer has %d", used, m->nbuf);
    rt_fatal("audio mix buffer layout");
  }
  audio_mixer_voices(r);
  int ch = audio_mixer_mixes(r);
  audren_out.audio_out_push(r, m->output_scratch, m->frame, ch);
}
