// The game's video decoder service: VP9 decoders on the host; every other codec is refused.
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_vp9_state.h"

namespace {

using namespace vp9;

// Handlers here unpack guest argument registers, call the shared decoder code or look at a decoder
// under vp9_lock, and put a result in the return register. The decoder is named by the address of
// its guest record, whose argument position varies between SDK overloads, so small adapters feed
// the same shared function. The overrides at the end tie the SDK's symbols to these handlers, and
// those of the unsupported codecs to a fatal error.
void ok(Cpu *c) { ret_x(c, 0); }

// The answer is one page, aligned to a page, whatever the stream's dimensions, which are not read.
// A null output pointer is skipped.
void work_buffer(Cpu *c) {
  if (u64 *size = arg_p<u64>(c, 0)) *size = 4096;
  if (u64 *align = arg_p<u64>(c, 1)) *align = 4096;
  ret_x(c, 0);
}

// The overloads differ in where width and height sit.
void init_work(Cpu *c) {
  // The transfer-memory overload has a pointer, a size and a memory pool between the record and
  // the dimensions, which puts width and height at 4 and 5. None of those three is passed on to
  // dec_create.
  dec_create(c, arg_x(c, 0), (u32)arg_x(c, 4), (u32)arg_x(c, 5));
  ret_x(c, 0);
}
void init_pool(Cpu *c) {
  dec_create(c, arg_x(c, 0), (u32)arg_x(c, 3), (u32)arg_x(c, 4));
  ret_x(c, 0);
}
void init_remote(Cpu *c) {
  // One 64-bit value sits between the record and the dimensions here, so they move up to 2 and 3.
  dec_create(c, arg_x(c, 0), (u32)arg_x(c, 2), (u32)arg_x(c, 3));
  ret_x(c, 0);
}

void finalize(Cpu *c) {
  dec_finalize(c, arg_x(c, 0));
  ret_x(c, 0);
}

void register_buffer(Cpu *c) {
  const u32 slot = (u32)arg_x(c, 1);
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(arg_x(c, 0));
  // Since slot is unsigned, a guest value of -1 arrives as 4294967295 and this one comparison
  // covers both ends of the range 0 to 15.
  if (slot > 15) rt_fatal("codec: decoder buffer slot %u", slot);
  // Registering a slot again replaces the pool address it had.
  d->slot_pool[slot] = arg_x(c, 2);
  plat_mutex_unlock(&vp9_lock);
  ret_x(c, 0);
}

// Serves both start and stop: the record is looked up, but nothing is done with the decoder found.
void check(Cpu *c) {
  plat_mutex_lock(&vp9_lock);
  of_record(arg_x(c, 0));
  plat_mutex_unlock(&vp9_lock);
  ret_x(c, 0);
}

void flush(Cpu *c) {
  dec_flush(arg_x(c, 0));
  ret_x(c, 0);
}

// Copies the event's address under the lock. ready_out stores it through argument 0 with the
// record in argument 1, while ready_ret returns it and has the record in argument 0.
u64 ready_event(u64 record) {
  plat_mutex_lock(&vp9_lock);
  const u64 ev = of_record(record)->ready_ev;
  plat_mutex_unlock(&vp9_lock);
  return ev;
}
void ready_out(Cpu *c) {
  const u64 ev = ready_event(arg_x(c, 1));
  if (u64 *out = arg_p<u64>(c, 0)) *out = ev;
  ret_x(c, 0);
}
void ready_ret(Cpu *c) { ret_x(c, ready_event(arg_x(c, 0))); }

// The game gets dec_submit's own result here, not a fixed 0. Only the low byte of the last
// argument is kept, so leftover upper register bits cannot make a zero byte look set: 0x100 is
// passed as 0.
void submit(Cpu *c) {
  ret_x(c, dec_submit(c, arg_p<u64>(c, 0), arg_x(c, 1), arg_p<const void>(c, 2), arg_x(c, 3),
                      (i64)arg_x(c, 4), (int)(arg_x(c, 5) & 0xff)));
}

// The two output pointers come before the record. The result code is 0 whatever dec_acquire did,
// so it tells the game nothing about the outcome.
void acquire(Cpu *c) {
  dec_acquire(c, arg_x(c, 2), arg_p<i32>(c, 0), arg_p<u64>(c, 1));
  ret_x(c, 0);
}

void release(Cpu *c) {
  dec_release(arg_x(c, 0), (u32)arg_x(c, 1));
  ret_x(c, 0);
}

// The frame an output slot shows: sizes into both pairs, the colour space (when asked), its time
// stamp and end-of-stream flag; zeros when the slot shows none.
void properties(Cpu *c, int first, i32 *cs, int pts_at, int dec_at) {
  const u32 slot = (u32)arg_x(c, dec_at + 1);
  u16 w = 0, h = 0;
  i64 pts = 0;
  u8 eos = 0;
  plat_mutex_lock(&vp9_lock);
  Dec *d = of_record(arg_x(c, dec_at));
  // The frame belongs to state guarded by vp9_lock, so its fields are copied to locals here and
  // written to guest memory after the unlock.
  const Frame *f = slot_frame(d, slot);
  if (f) {
    w = f->w;
    h = f->h;
    pts = f->pts;
    eos = f->eos;
  }
  int n;
  // The log line tests the slot before indexing slot_ord, so a slot above 15 is printed with frame
  // number 0.
  if (throttled(T_PROPS, &n))
    rt_log("codec: props %d: decoder %u slot %u frame %llu: %s", n, d->id, slot,
           (unsigned long long)(slot < 16 ? d->slot_ord[slot] : 0), f ? "decoded" : "missing");
  plat_mutex_unlock(&vp9_lock);
  // Even positions get the width and odd ones the height: a 1280x720 frame gives 1280, 720, 1280,
  // 720. Each pointer may be null.
  for (int i = 0; i < 4; ++i)
    if (i32 *p = arg_p<i32>(c, first + i)) *p = i % 2 ? h : w;
  if (cs) *cs = 0;
  if (i64 *p = arg_p<i64>(c, pts_at)) *p = pts;
  if (u8 *p = arg_p<u8>(c, pts_at + 1)) *p = eos;
  ret_x(c, 0);
}
// The colour space pointer at 4 pushes the later arguments up by one: time stamp 5, end-of-stream
// flag 6, record 7, slot 8. Without it, props has them at 4, 5, 6 and 7.
void props_cs(Cpu *c) { properties(c, 0, arg_p<i32>(c, 4), 5, 7); }
void props(Cpu *c) { properties(c, 0, nullptr, 4, 6); }

// Bound to the initialisers, so an unsupported codec is reported when its decoder is created and
// not at its first packet.
void other_codec(Cpu *) {
  rt_fatal("codec: H.264, AV1 or VP8 video decoder: only VP9 is served (runtime/sdk/ov/ov_codec)");
}

}  // namespace

HOST_OVERRIDE(ov_sym::codec_video_Initialize, ok);
HOST_OVERRIDE(ov_sym::codec_video_Finalize, ok);
HOST_OVERRIDE(ov_sym::codec_CalculateVp9DecoderWorkBuffer, work_buffer);
HOST_OVERRIDE(ov_sym::codec_InitializeVp9Decoder_work, init_work);
HOST_OVERRIDE("_ZN2vz5codec36InitializeVp9DecoderByTransferMemoryEPNS0_14Vp9DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib",
              init_work);
HOST_OVERRIDE(ov_sym::codec_InitializeVp9Decoder, init_pool);
HOST_OVERRIDE("_ZN2vz5codec34InitializeVp9DecoderByRemoteMemoryEPNS0_14Vp9DecoderTypeEmiii", init_remote);
HOST_OVERRIDE(ov_sym::codec_FinalizeVp9Decoder, finalize);
HOST_OVERRIDE(ov_sym::codec_RegisterVp9DecoderBuffer, register_buffer);
HOST_OVERRIDE(ov_sym::codec_StartVp9Decoder, check);
HOST_OVERRIDE(ov_sym::codec_StopVp9Decoder, check);
HOST_OVERRIDE(ov_sym::codec_FlushVp9Decoder, flush);
HOST_OVERRIDE(ov_sym::codec_GetVp9DecoderSubmissionReadyEvent, ready_out);
HOST_OVERRIDE("_ZN2vz5codec33GetVp9DecoderSubmissionReadyEventEPNS0_14Vp9DecoderTypeE", ready_ret);
HOST_OVERRIDE(ov_sym::codec_SubmitVp9DecoderInputBuffer, submit);
HOST_OVERRIDE(ov_sym::codec_AcquireVp9DecoderOutputBuffer, acquire);
HOST_OVERRIDE(ov_sym::codec_ReleaseVp9DecoderOutputBuffer, release);
HOST_OVERRIDE(ov_sym::codec_GetVp9DecoderOutputBufferProperties, props_cs);
HOST_OVERRIDE("_ZN2vz5codec35GetVp9DecoderOutputBufferPropertiesEPiS1_S1_S1_PlPbPNS0_14Vp9DecoderTypeEi", props);

HOST_OVERRIDE(ov_sym::codec_InitializeH264Decoder, other_codec);
HOST_OVERRIDE(ov_sym::codec_InitializeH264Decoder_work, other_codec);
HOST_OVERRIDE("_ZN2vz5codec37InitializeH264DecoderByTransferMemoryEPNS0_15H264DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib",
              other_codec);
HOST_OVERRIDE("_ZN2vz5codec35InitializeH264DecoderByRemoteMemoryEPNS0_15H264DecoderTypeEmiii", other_codec);
HOST_OVERRIDE(ov_sym::codec_InitializeAv1Decoder, other_codec);
HOST_OVERRIDE(ov_sym::codec_InitializeAv1Decoder_work, other_codec);
HOST_OVERRIDE("_ZN2vz5codec36InitializeAv1DecoderByTransferMemoryEPNS0_14Av1DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib",
              other_codec);
HOST_OVERRIDE("_ZN2vz5codec34InitializeAv1DecoderByRemoteMemoryEPNS0_14Av1DecoderTypeEmiii", other_codec);
HOST_OVERRIDE(ov_sym::codec_InitializeVp8Decoder, other_codec);
HOST_OVERRIDE(ov_sym::codec_InitializeVp8Decoder_work, other_codec);
HOST_OVERRIDE("_ZN2vz5codec36InitializeVp8DecoderByTransferMemoryEPNS0_14Vp8DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib",
              other_codec);
HOST_OVERRIDE("_ZN2vz5codec34InitializeVp8DecoderByRemoteMemoryEPNS0_14Vp8DecoderTypeEmiii", other_codec);
