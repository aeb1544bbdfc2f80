// The mixer's life with its renderer, the frame set-up and what it hands on to the output and
// the effects.
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audren_fx_int.h"
#include "audio/audio_mixer.h"
#include "audio/audren_out_int.h"
#include "core/base/host.h"

// Keeps one Mixer per renderer in r->mixer, the state that every call here shares, and drives it
// once per frame. A frame zeroes the mix buffers and gives each mix its range of them through the
// offset table; the voices then add into those ranges, the mixes carry them on, and the finished
// output_scratch is pushed to the output. The tables are sized once from the renderer's parameters
// at open, so the counts in those parameters must stay as they are until close. Effects and output
// are reached with the renderer alone and find their mixer through it.
void audio_mixer_open(AudioRenderer *r) {
  const AudrenParameter &p = r->param;
  // The upper limits match fixed arrays: the voice and output scratch hold 1024 samples per
  // channel, and mix_effects lists at most 512 buffers.
  if (p.sample_count < 1 || p.sample_count > 1024 || p.mix_buffer_count < 1 || p.mix_buffer_count > 512)
    rt_fatal("audio mixer frame / buffer count");
  // Zeroed pages from the allocator: the output ring alone is 384 KiB, and a renderer that never
  // plays (or plays little) touches little of it. Default initialisation then sets only the
  // members that have constructors.
  void *mem = calloc(1, sizeof(Mixer));
  if (!mem) rt_fatal("audio mixer allocation");
  Mixer *m = new (mem) Mixer;
  m->nbuf = p.mix_buffer_count;
  m->frame = p.sample_count;
  m->nsplit = p.splitter_count > 0 ? p.splitter_count : 0;
  m->ndest = p.splitter_destination_count > 0 ? p.splitter_destination_count : 0;
  m->buf = static_cast<float *>(calloc((size_t)m->nbuf * (size_t)m->frame, sizeof(float)));
  // One entry more than there are submixes, because mix 0 is the final mix and the submixes are 1
  // to submix_count.
  m->offset = static_cast<int *>(calloc((size_t)p.submix_count + 1, sizeof(int)));
  // At least one element is asked for, since calloc may return null for a size of zero and the
  // check below would take that for a failure.
  m->split = static_cast<SplitInfo *>(calloc(m->nsplit ? (size_t)m->nsplit : 1, sizeof(SplitInfo)));
  m->dest = static_cast<SplitDest *>(calloc(m->ndest ? (size_t)m->ndest : 1, sizeof(SplitDest)));
  if (!m->buf || !m->offset || !m->split || !m->dest) rt_fatal("audio mixer tables");
  const size_t ne = p.effect_count > 0 ? (size_t)p.effect_count : 1;
  // EffectState is built with array new, so close must use delete[] on it and free on the other
  // tables. The nothrow form turns a failed allocation into the null tested below.
  m->effect = new (std::nothrow) EffectState[ne]();
  m->effect_order = static_cast<int *>(calloc(ne, sizeof(int)));
  // Each mix's end is the next mix's start, so one closing entry is needed: 3 submixes make mixes
  // 0 to 3 and need 5 entries.
  m->effect_first = static_cast<int *>(calloc((size_t)p.submix_count + 2, sizeof(int)));
  m->effect_key = static_cast<AudioFxSlotKey *>(calloc(ne, sizeof(AudioFxSlotKey)));
  if (!m->effect || !m->effect_order || !m->effect_first || !m->effect_key) rt_fatal("audio effect tables");
  const size_t ns = (size_t)p.sink_count;
  m->sink_address = static_cast<u64 *>(calloc(ns, sizeof(u64)));
  m->sink_size = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  m->sink_offset = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  m->sink_old = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  m->sink_written = static_cast<u32 *>(calloc(ns, sizeof(u32)));
  if (!m->sink_address || !m->sink_size || !m->sink_offset || !m->sink_old || !m->sink_written)
    rt_fatal("audio sink state allocation");
  // Set before the output is opened, because the output gets only the renderer and its state lies
  // inside the mixer.
  r->mixer = m;
  audren_out.audio_out_open(r);
}

void audio_mixer_close(AudioRenderer *r) {
  Mixer *m = r->mixer;
  if (!m) return;
  // Output and effects are closed while r->mixer still points at live tables.
  audren_out.audio_out_close(r);
  audren_fx.audio_fx_close(r);
  delete[] m->effect;
  free(m->effect_order);
  free(m->effect_first);
  free(m->effect_key);
  // The id lists are allocated by the splitter update, one per splitter; a splitter that never got
  // one holds null, which free ignores.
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
  // The object was placed in calloc memory, so its destructor is called by hand and the memory
  // goes back through free.
  m->~Mixer();
  free(m);
  // Makes a second close, or a render after it, return at once.
  r->mixer = nullptr;
}

void audio_mixer_set_running(AudioRenderer *r, int running) {
  if (r->mixer) audren_out.audio_out_set_running(r, running);
}

void audio_mixer_voice_report(AudioRenderer *r) {
  Mixer *m = r->mixer;
  if (m->dry_runs) {
    int most = 0;
    // The strict comparison keeps the lowest voice number when counts are equal.
    for (int i = 1; i < 256; i++)
      if (m->dry_count[i] > m->dry_count[most]) most = i;
    // The table has 256 entries whatever the voice count, so the index is checked before the voice
    // is read; the line then shows zeros.
    const AudrenVoiceIn *in = most < r->param.voice_count ? &r->voices[most].in : nullptr;
    rt_log("audio: voices run dry %llu times (%llu blocks of silence), most voice %d (%d times, %u Hz, %u ch)",
           (unsigned long long)m->dry_runs, (unsigned long long)m->dry_blocks, most, m->dry_count[most],
           in ? in->sample_rate : 0u, in ? in->channel_count : 0u);
    memset(m->dry_count, 0, sizeof m->dry_count);
    m->dry_runs = m->dry_blocks = 0;
  }
  if (m->pauses) {
    const ServerVoice *v = m->pause_voice >= 0 && m->pause_voice < r->param.voice_count
                               ? &r->voices[m->pause_voice]
                               : nullptr;
    rt_log("audio: %llu pauses of playing voices, last voice %d (%u Hz, %u ch, %u buffers consumed)",
           (unsigned long long)m->pauses, m->pause_voice, v ? v->in.sample_rate : 0u,
           v ? v->in.channel_count : 0u, v ? v->consumed : 0u);
    // pause_voice can stay as it is, since it is read only when the count is nonzero.
    m->pauses = 0;
  }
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
  // Voices and submixes add to what is in the buffers, so the last frame's sound must be gone
  // first.
  memset(m->buf, 0, (size_t)m->nbuf * (size_t)m->frame * sizeof(float));
  // A negative count would move the next mix's buffers in front of the first one, so it fails
  // the layout like a total that is too large.
  long long used = 0;
  // Ranges follow one another in mix order: with 2 buffers in mix 0, 4 in mix 1 and mix 2 not in
  // use, the offsets are 0, 2 and 6.
  for (int i = 0; i <= r->param.submix_count; i++) {
    m->offset[i] = (int)used;
    if (!r->mixes[i].in_use) continue;
    const int count = r->mixes[i].buffer_count;
    used += count;
    if (count < 0 || used > m->nbuf) {
      rt_log("audio: mixes use %lld buffers, renderer has %d", count < 0 ? (long long)count : used, m->nbuf);
      rt_fatal("audio mix buffer layout");
    }
  }
  // The voices must be in the mix buffers before the submixes are sent on, and both need the
  // offsets set above.
  audio_mixer_voices(r);
  int ch = audio_mixer_mixes(r);
  audren_out.audio_out_push(r, m->output_scratch, m->frame, ch);
}
