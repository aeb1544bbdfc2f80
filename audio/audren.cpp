// Opening, starting, stopping and closing a renderer.
#include <cstdlib>
#include <cstring>

#include "audio/audio_mixer.h"
#include "audio/audren_int.h"
#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "cpu/kern_link.h"

// Renderers whose render thread has started and has not yet been joined by audren_close.
static std::atomic<i32> g_live;

void audren_render_thread(void *arg);

void audren_tables_new(AudioRenderer *r) {
  const AudrenParameter *p = &r->param;
  const size_t nv = (size_t)p->voice_count, ne = (size_t)p->effect_count;
  r->voices = static_cast<ServerVoice *>(calloc(nv, sizeof(ServerVoice)));
  // Four pool entries per voice and one per effect.
  r->pools = static_cast<AudrenPoolIn *>(calloc(nv * 4 + ne, sizeof(AudrenPoolIn)));
  r->mixes = static_cast<AudrenMixIn *>(calloc((size_t)p->submix_count + 1, sizeof(AudrenMixIn)));
  r->sinks = static_cast<AudrenSinkIn *>(calloc((size_t)p->sink_count, sizeof(AudrenSinkIn)));
  // An effect count of 0 is allowed, and calloc may return null for a size of 0, which the check
  // below would take for a failed allocation. Voices and sinks number at least 1 by audren_open's
  // checks.
  r->effects = static_cast<AudrenEffectIn *>(calloc(ne ? ne : 1, sizeof(AudrenEffectIn)));
  r->channels = static_cast<AudrenChannelIn *>(calloc(nv * 6, sizeof(AudrenChannelIn)));
  if (!r->voices || !r->pools || !r->mixes || !r->sinks || !r->effects || !r->channels)
    rt_fatal("audren: %s", "renderer tables");
}

void audren_tables_free(AudioRenderer *r) {
  free(r->voices);
  free(r->pools);
  free(r->mixes);
  free(r->sinks);
  free(r->effects);
  free(r->channels);
}

u64 audren_work_buffer_size(const AudrenParameter *p) {
  if (p->sample_rate != 32000 && p->sample_rate != 48000)
    rt_fatal("audren: %s", "GetWorkBufferSize: unsupported output rate");
  // The size is the same for every accepted configuration; the renderer's tables come from the
  // host heap, not from this buffer.
  return 0x10000;
}

AudioRenderer *audren_open(const AudrenParameter *p, u64 work_addr, u64 work_size) {
  if (p->sample_rate != 32000 && p->sample_rate != 48000) rt_fatal("audren: %s", "unsupported output rate");
  if (p->sample_count < 1 || p->sample_count > 4800) rt_fatal("audren: %s", "sample count");
  // The casts to unsigned turn a negative effect or submix count into a huge one, so a single
  // comparison refuses both ends. These limits also bound the sizes in audren_tables_new.
  if (p->voice_count < 1 || p->voice_count > 1024 || p->sink_count < 1 || p->sink_count > 256 ||
      (u32)p->effect_count > 4096 || (u32)p->submix_count >= 256)
    rt_fatal("audren: %s", "renderer counts");
  AudioRenderer *r = static_cast<AudioRenderer *>(calloc(1, sizeof(AudioRenderer)));
  if (!r) rt_fatal("audren: %s", "renderer allocation");
  r->param = *p;
  plat_mutex_lock(&r->lock);
  r->revision = p->revision;
  audren_tables_new(r);
  r->event = kern_event_new();
  // State 1 means stopped and 0 started, as audren_set_running stores them, so a renderer opens
  // stopped. running is separate: it stays 1 until audren_close ends the thread.
  r->state.store(1);
  r->running.store(1);
  audio_mixer_open(r);
  plat_mutex_unlock(&r->lock);
  // The thread starts last, with the tables, event and mixer in place and the lock released.
  r->thread = plat_thread_new(audren_render_thread, r, "audren");
  if (!r->thread) rt_fatal("audren: cannot start the render thread");
  g_live.fetch_add(1);
  rt_log("audren: renderer open %d Hz x%d, mix buffers %d, voices %d, effects %d, submixes %d, sinks %d, "
         "splitters %d/%d, REV%d, work buffer %#llx+%#llx",
         p->sample_rate, p->sample_count, p->mix_buffer_count, p->voice_count, p->effect_count, p->submix_count,
         p->sink_count, p->splitter_count, p->splitter_destination_count, audren_revision_number(p->revision),
         (unsigned long long)work_addr, (unsigned long long)work_size);
  return r;
}

void audren_set_running(AudioRenderer *r, int on) {
  // The state and the mixer change under one lock, so a holder of the lock never sees one without
  // the other.
  plat_mutex_lock(&r->lock);
  r->state.store(on ? 0 : 1);
  audio_mixer_set_running(r, on);
  plat_mutex_unlock(&r->lock);
}

void audren_close(AudioRenderer *r) {
  // The flag must drop before the join, or the wait for the thread would not end. The join is
  // bracketed by kern_core_away and kern_core_back, and the latter needs the value the former
  // returned.
  r->running.exchange(0);
  int away = kern_core_away();
  plat_thread_join(r->thread);
  kern_core_back(&away);
  g_live.fetch_sub(1);
  // The mixer and the event go only after the join, so the render thread cannot still be using
  // them.
  audio_mixer_close(r);
  kern_handle_close(r->event);
  // The render thread has ended: nothing else can hold the lock now.
  plat_mutex_lock(&r->lock);
  rt_log("audren: renderer closed after %llu frames", (unsigned long long)r->elapsed_frames);
  audren_tables_free(r);
  // The lock is part of r, so it has to be released before the block is freed.
  plat_mutex_unlock(&r->lock);
  free(r);
}

long audren_renderers_live(void) { return g_live.load(); }
