// The splitter and mix sections of an update request.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio_mixer.h"
#include "core/base/bytes.h"
#include "core/base/host.h"

namespace {

// A splitter destination filter from the request: 16-bit coefficients are Q14.
void take_filter(SplitDest *d, int k, const u8 *rec, u32 dest_size, int was_enabled, int was_used) {
  // Starts disabled and zeroed, which is the result for the 112-byte record, as it carries no
  // filters.
  AudrenBiquadFloat f = {};
  if (dest_size == 144) {
    AudrenBiquad q;
    memcpy(&q, rec + 108 + 12 * k, sizeof q);
    f.enable = q.enable;
    // For example, 8192 becomes 0.5 and 16384 becomes 1.0.
    for (int i = 0; i < 3; i++) f.numerator[i] = (float)q.numerator[i] / 16384.0f;
    for (int i = 0; i < 2; i++) f.denominator[i] = (float)q.denominator[i] / 16384.0f;
  } else if (dest_size == 168) {
    memcpy(&f, rec + 108 + 24 * k, sizeof f);
  }
  // Coefficients are checked only for an enabled filter, where one NaN would stay in the filter's
  // state from then on.
  if (f.enable) {
    for (float x : f.numerator)
      if (!std::isfinite(x)) rt_fatal("audio splitter nonfinite numerator");
    for (float x : f.denominator)
      if (!std::isfinite(x)) rt_fatal("audio splitter nonfinite denominator");
  }
  d->biquads[k] = f;
  // The history survives only when the filter and its destination were both on before and still
  // are; otherwise the filter starts from silence. d->used must already hold the new value here.
  if (!(f.enable && was_enabled && was_used && d->used)) d->state[k][0] = d->state[k][1] = 0;
}

void update_splitters(AudioRenderer *r, const u8 *sec, u32 size) REQUIRES(r->lock) {
  Mixer *m = r->mixer;
  if (size < 32) rt_fatal("audio splitter section header");
  if (rd32(sec) != AUDREN_SNDH) rt_fatal("audio splitter header magic (SNDH)");
  const u32 ninfo = rd32(sec + 4), ndest = rd32(sec + 8);
  const int rev = audren_revision_number(r->revision);
  // The record grows with the revision: no filters, then two of 12 bytes, then two of 24 bytes.
  const u32 dest_size = rev >= 15 ? 168 : rev >= 12 ? 144 : 112;
  const u32 max_dest = m->ndest;
  u64 at = 32;
  for (u32 i = 0; i < ninfo; i++) {
    // Every step leaves at no larger than size, so this subtraction cannot wrap below zero.
    if (size - at < 16) rt_fatal("audio splitter info overruns section");
    const u8 *p = sec + at;
    const u32 id = rd32(p + 4), n = rd32(p + 12);
    // The count is widened to 64 bits before multiplying, so a huge n cannot wrap round to a small
    // length.
    if (rd32(p) != AUDREN_SNDI || id >= (u32)m->nsplit || n > max_dest || (u64)n * 4 > size - at - 16) {
      rt_log("audio: splitter info %u at %#x: %08x %08x %08x %08x (section %u bytes, infos %u, destinations %u)", i,
             (unsigned)at, rd32(p), id, rd32(p + 8), n, size, ninfo, ndest);
      rt_fatal("audio splitter info (SNDI)");
    }
    SplitInfo *s = &m->split[id];
    // The new list is filled before the old one is freed. With n of 0 the splitter gets a null
    // list and a count of 0, so nothing is sent through it.
    i32 *ids = n ? static_cast<i32 *>(malloc(n * sizeof(i32))) : nullptr;
    if (n && !ids) rt_fatal("audio splitter destinations");
    for (u32 k = 0; k < n; k++) ids[k] = (i32)rd32(p + 16 + 4 * k);
    free(s->ids);
    s->ids = ids;
    s->ndest = (i32)n;
    // A record takes 16 bytes of header, 4 for each id and 12 more after them: 3 ids make 40
    // bytes.
    if (28 + 4 * (u64)n > size - at) rt_fatal("audio splitter info padding overruns section");
    for (u32 k = 0; k < n; k++)
      if (ids[k] < 0 || (u32)ids[k] >= max_dest) rt_fatal("audio splitter destination id");
    at += 28 + 4 * (u64)n;
  }
  for (u32 i = 0; i < ndest; i++) {
    if (size - at < dest_size) rt_fatal("audio splitter destination overruns section");
    const u8 *p = sec + at;
    const u32 id = rd32(p + 4);
    if (rd32(p) != AUDREN_SNDD || id >= max_dest) rt_fatal("audio splitter destination (SNDD)");
    SplitDest *d = &m->dest[id];
    // The old flags are saved before the record overwrites them, because take_filter compares old
    // and new to decide whether the history is kept.
    const int was_used = d->used;
    const int was_enabled[2] = {d->biquads[0].enable, d->biquads[1].enable};
    memcpy(d->vol, p + 8, sizeof d->vol);
    d->dest = (i32)rd32(p + 104);
    // The flag follows the filters, which start at 108: 108 with none, 108 + 24 = 132 with the
    // short ones and 108 + 48 = 156 with the long ones.
    d->used = p[dest_size == 112 ? 108 : dest_size == 144 ? 132 : 156];
    for (int k = 0; k < 2; k++) take_filter(d, k, p, dest_size, was_enabled[k], was_used);
    at += dest_size;
  }
  // Up to 15 bytes may remain, as rounding the section up to 16 would leave.
  if (size - at > 15) {
    rt_log("audio: splitter section %u bytes, parsed %u (infos %u, destinations %u)", size, (unsigned)at, ninfo,
           ndest);
    rt_fatal("audio splitter section size");
  }
}

void update_mixes(AudioRenderer *r, const u8 *sec, u32 size, int nmixes) REQUIRES(r->lock) {
  const u64 rec = sizeof(AudrenMixIn);
  // A section of exactly this size is the plain form, with no header and every mix in order.
  if (size == (u64)nmixes * rec) {
    memcpy(r->mixes, sec, size);
    return;
  }
  if (size < 32 || (size - 32) % rec != 0) {
    rt_log("audio: mix section %u bytes for %d mixes", size, nmixes);
    rt_fatal("audio mix section size");
  }
  const u32 n = rd32(sec + 4);
  // The count must account for the whole section, so the loop below cannot read past its end.
  if (rd32(sec) != AUDREN_DIRTY_MIXES || (u64)n * rec + 32 != size) rt_fatal("audio dirty mix header");
  for (u32 i = 0; i < n; i++) {
    AudrenMixIn mix;
    // Copied out first, so that the id is checked before any mix is replaced. Mixes not listed
    // keep their state, and the later of two records for one mix wins.
    memcpy(&mix, sec + 32 + i * rec, sizeof mix);
    if (mix.mix_id < 0 || mix.mix_id >= nmixes) rt_fatal("audio mix id");
    r->mixes[mix.mix_id] = mix;
  }
}

}  // namespace

void audio_mixer_update_routing(AudioRenderer *r, const u8 *splitters, u32 splitters_size, const u8 *mixes,
                                u32 mixes_size, int nmixes) {
  // Splitters live in the mixer and are skipped without one; the mixes belong to the renderer and
  // are updated either way.
  if (splitters_size && r->mixer) update_splitters(r, splitters, splitters_size);
  update_mixes(r, mixes, mixes_size, nmixes);
}
