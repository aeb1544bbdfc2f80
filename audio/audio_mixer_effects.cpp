// A mix's effects in one frame: their order and their run over the mix's own buffers.
#include "audio/audio_mixer.h"

namespace {

u8 *effect_guest(void *, u64 addr, u64 size) { return static_cast<u8 *>(audren_guest(addr, size)); }

}  // namespace

void mix_effects(AudioRenderer *r, int mix) {
  Mixer *m = r->mixer;
  const int count = r->param.effect_count;
  if (count <= 0) return;
  for (int i = 0; i < count; i++) {
    const AudrenEffectIn &e = r->effects[i];
    m->effect_key[i] = {e.type, e.mix_id, e.order};
  }
  const u32 n = audio_fx_order(m->effect_key, (u32)count, mix, m->effect_order);
  if (!n) return;
  const AudrenMixIn &x = r->mixes[mix];
  const u32 nbuf = x.in_use && x.buffer_count > 0 ? (u32)x.buffer_count : 0;
  float *bufs[512];
  for (u32 b = 0; b < nbuf; b++) bufs[b] = m->buf + (size_t)(m->offset[mix] + (int)b) * (size_t)m->frame;
  AudioFxFrame f;
  f.buf = bufs;
  f.buffer_count = nbuf;
  f.frame = (u32)m->frame;
  f.revision = audren_revision_number(r->revision);
  f.guest = effect_guest;
  f.reported = &m->effect_reported;
  for (u32 i = 0; i < n; i++) {
    const int slot = m->effect_order[i];
    audio_fx_slot_run(&m->effect[slot], r->effects[slot].enabled != 0, f);
  }
}
