// The game's hardware Opus decoder, served by libopus: one libopus decoder per game decoder
// object, found by the object's guest address. Every packet the game submits carries an 8-byte
// big-endian header (payload size, the encoder's final range) in front of the Opus payload.
//
// Locks: the list lock is taken shared for look-ups and exclusively to change the list; each
// decoder's use lock is held while its libopus decoder is used, so one decode runs at a time per
// decoder, and re-initialisation and finalisation wait for a decode in progress. A use lock is
// taken while the list lock is held, never the other way round.
#include <opus/opus.h>

#include <climits>
#include <cstdlib>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_media_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

constexpr u64 kResult = 0x1FCD1;      // the service's error result
constexpr u64 kWorkSize = 0x9000;     // the work buffer the game is told to give
constexpr u64 kHeader = 8;            // payload size and final range, big-endian

struct Decoder {
  u64 guest;          // the game's decoder object (the key)
  OpusDecoder *dec;   // guarded by use
  int rate;           // guarded by use for writes; read under the list lock
  int channels;
  PlatMutex use;
  Decoder *next;
};

PlatMutex list_lock;
Decoder *decoders GUARDED_BY(list_lock);
int range_logged;  // atomic: the final-range warning was written
int error_lines;   // atomic: decode failures logged so far

bool rate_served(i64 rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

Decoder *find(u64 guest) REQUIRES_SHARED(list_lock) {
  for (Decoder *d = decoders; d; d = d->next)
    if (d->guest == guest) return d;
  return nullptr;
}

// The decoder of guest with its use lock held, or fatal naming the function.
Decoder *take(u64 guest, const char *fn) NO_THREAD_SAFETY_ANALYSIS {
  plat_mutex_lock_shared(&list_lock);
  Decoder *d = find(guest);
  if (!d) {
    plat_mutex_unlock_shared(&list_lock);
    rt_fatal("vz::codec::%s: unknown hardware Opus decoder %#llx", fn, (unsigned long long)guest);
  }
  plat_mutex_lock(&d->use);
  plat_mutex_unlock_shared(&list_lock);
  return d;
}

void give(Decoder *d) NO_THREAD_SAFETY_ANALYSIS { plat_mutex_unlock(&d->use); }

// GetHardwareOpusDecoderWorkBufferSize(rate, channels)
void ov_opus_work_size(Cpu *c) {
  i64 rate = (i32)arg_x(c, 0), channels = (i32)arg_x(c, 1);
  ret_x(c, rate_served(rate) && (channels == 1 || channels == 2) ? kWorkSize : 0);
}

// InitializeHardwareOpusDecoder(obj, rate, channels, work, work size)
void ov_opus_init(Cpu *c) NO_THREAD_SAFETY_ANALYSIS {
  u64 obj = arg_x(c, 0);
  int rate = (i32)arg_x(c, 1), channels = (i32)arg_x(c, 2);
  u64 work_size = arg_x(c, 4);
  if (!obj || !rate_served(rate) || (channels != 1 && channels != 2) || work_size < kWorkSize) {
    ret_x(c, kResult);
    return;
  }
  int err = OPUS_OK;
  OpusDecoder *dec = opus_decoder_create(rate, channels, &err);
  if (!dec || err != OPUS_OK) rt_fatal("vz::codec: opus_decoder_create(%d, %d): %s", rate, channels, opus_strerror(err));

  plat_mutex_lock(&list_lock);
  Decoder *d = find(obj);
  if (d) {
    plat_mutex_lock(&d->use);
    OpusDecoder *old = d->dec;
    d->dec = dec;
    d->rate = rate;
    d->channels = channels;
    plat_mutex_unlock(&d->use);
    plat_mutex_unlock(&list_lock);
    opus_decoder_destroy(old);
  } else {
    d = static_cast<Decoder *>(calloc(1, sizeof(Decoder)));
    if (!d) rt_fatal("vz::codec: decoder allocation");
    d->guest = obj;
    d->dec = dec;
    d->rate = rate;
    d->channels = channels;
    d->next = decoders;
    decoders = d;
    plat_mutex_unlock(&list_lock);
  }
  ret_x(c, 0);
}

// FinalizeHardwareOpusDecoder(obj)
void ov_opus_fini(Cpu *c) NO_THREAD_SAFETY_ANALYSIS {
  u64 obj = arg_x(c, 0);
  plat_mutex_lock(&list_lock);
  Decoder **link = &decoders;
  while (*link && (*link)->guest != obj) link = &(*link)->next;
  Decoder *d = *link;
  if (!d) {
    plat_mutex_unlock(&list_lock);
    rt_fatal("vz::codec::FinalizeHardwareOpusDecoder: unknown decoder %#llx", (unsigned long long)obj);
  }
  plat_mutex_lock(&d->use);  // waits for a decode in progress
  *link = d->next;
  plat_mutex_unlock(&list_lock);
  // Nobody can find d any more, and whoever held its use lock has left it.
  plat_mutex_unlock(&d->use);
  opus_decoder_destroy(d->dec);
  free(d);
}

void ov_opus_rate(Cpu *c) {
  Decoder *d = take(arg_x(c, 0), "GetHardwareOpusDecoderSampleRate");
  ret_x(c, (u64)d->rate);
  give(d);
}

void ov_opus_channels(Cpu *c) {
  Decoder *d = take(arg_x(c, 0), "GetHardwareOpusDecoderChannelCount");
  ret_x(c, (u64)d->channels);
  give(d);
}

void ov_opus_reset(Cpu *c) {
  Decoder *d = take(arg_x(c, 0), "ResetHardwareOpusDecoder");
  int r = opus_decoder_ctl(d->dec, OPUS_RESET_STATE);
  give(d);
  ret_x(c, r == OPUS_OK ? 0 : kResult);
}

// DecodeOpusInterleavedWithHardware(obj, consumed*, samples*, out, out bytes, in, in size)
void ov_opus_decode(Cpu *c) {
  u64 obj = arg_x(c, 0);
  u64 *consumed = arg_p<u64>(c, 1);
  i32 *samples = arg_p<i32>(c, 2);
  opus_int16 *out = arg_p<opus_int16>(c, 3);
  u64 out_bytes = arg_x(c, 4);
  const u8 *in = arg_p<const u8>(c, 5);
  u64 in_size = arg_x(c, 6);
  if (in_size < kHeader || !in || !out || !samples || !consumed || (in[0] & 0x80)) {
    ret_x(c, kResult);
    return;
  }
  u32 payload = be32(in);
  u32 stream_range = be32(in + 4);
  if (payload > in_size - kHeader) {
    ret_x(c, kResult);
    return;
  }
  Decoder *d = take(obj, "DecodeOpusInterleavedWithHardware");
  u64 frames = out_bytes / ((u64)d->channels * 2);
  if (frames > 0x7fffffffu) {
    give(d);
    ret_x(c, kResult);
    return;
  }
  int n = opus_decode(d->dec, in + kHeader, (opus_int32)payload, out, (int)frames, 0);
  if (n < 0) {
    give(d);
    // A stream of broken packets would write this for every packet: the first few tell.
    if (__atomic_fetch_add(&error_lines, 1, __ATOMIC_RELAXED) < 16)
      rt_log("vz::codec: opus_decode: %s", opus_strerror(n));
    ret_x(c, kResult);
    return;
  }
  opus_uint32 range = 0;
  opus_decoder_ctl(d->dec, OPUS_GET_FINAL_RANGE(&range));
  give(d);
  if (payload && stream_range && stream_range != range && !__atomic_exchange_n(&range_logged, 1, __ATOMIC_RELAXED))
    rt_log("vz::codec: Opus final range %#x != stream %#x (logged once)", (unsigned)range, (unsigned)stream_range);
  *consumed = payload + kHeader;
  *samples = n;
  ret_x(c, 0);
}

}  // namespace

HOST_OVERRIDE(ov_sym::codec_GetWorkBufferSize, ov_opus_work_size);
HOST_OVERRIDE(ov_sym::codec_Initialize, ov_opus_init);
HOST_OVERRIDE(ov_sym::codec_Finalize, ov_opus_fini);
HOST_OVERRIDE(ov_sym::codec_GetSampleRate, ov_opus_rate);
HOST_OVERRIDE(ov_sym::codec_GetChannelCount, ov_opus_channels);
HOST_OVERRIDE(ov_sym::codec_Reset, ov_opus_reset);
HOST_OVERRIDE(ov_sym::codec_Decode, ov_opus_decode);

int ov_opus_decoder_count(void) NO_THREAD_SAFETY_ANALYSIS {
  plat_mutex_lock_shared(&list_lock);
  int n = 0;
  for (Decoder *d = decoders; d; d = d->next) ++n;
  plat_mutex_unlock_shared(&list_lock);
  return n;
}

void ov_opus_forget_range_log(void) { __atomic_store_n(&range_logged, 0, __ATOMIC_RELAXED); }
