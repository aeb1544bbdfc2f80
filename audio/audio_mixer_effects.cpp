// A mix's effects: their order, set after each update, and their run over the mix's own buffers
// in one frame.
#include "audio/audio_mixer.h"

namespace {

// Turns the effect records into a run list grouped by mix, then walks one mix's part of it in each
// frame. The list is the link between the two steps, so it must be rebuilt when a record's type,
// mix or order changes, while the enabled flag is read afresh at each run. The buffer pointers
// come from the offsets laid out at the start of the frame.
u8 *effect_guest(void *, u64 addr, u64 size) { return static_cast<u8 *>(audren_guest(addr, size)); }

}  // namespace

void mix_effects_order(AudioRenderer *r) {
  Mixer *m = r->mixer;
  const int count = r->param.effect_count > 0 ? r->param.effect_count : 0;
  for (int i = 0; i < count; i++) {
    const AudrenEffectIn &e = r->effects[i];
    m->effect_key[i] = {e.type, e.mix_id, e.order};
  }
  audio_fx_group(m->effect_key, (u32)count, r->param.submix_count + 1, m->effect_order, m->effect_first);
}

void mix_effects(AudioRenderer *r, int mix) {
  Mixer *m = r->mixer;
  if (mix < 0 || mix > r->param.submix_count) return;
  const int begin = m->effect_first[mix], end = m->effect_first[mix + 1];
  if (begin == end) return;
  const AudrenMixIn &x = r->mixes[mix];
  // A mix not in use still runs its slots, but with no buffers.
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
  for (int i = begin; i < end; i++) {
    const int slot = m->effect_order[i];
    // Disabled slots are called too, with the flag passed along.
    audio_fx_slot_run(&m->effect[slot], r->effects[slot].enabled != 0, f);
  }
}
