// --probe-services: the VP9 decoder end to end. Three flat grey pictures are made with libvpx's
// encoder, decoded through image pools, output slots and sync points, and read back as NV12.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdio>
#include <cstring>

#include "core/memory/memory.h"
#include "platform/plat_clock.h"
#include "probes/ov_kzv_probe_int.h"
#include "probes/ov_probe_int.h"

namespace ovp {

namespace {

// The plain numbers further down follow from this size: luma is 64 * 64 = 4096 bytes, interleaved
// chroma 64 * 32 = 2048, and a whole NV12 picture 6144. Changing W or H means changing them too.
constexpr int W = 64, H = 64;
// The one result that submit retries; any other value, success or failure, ends its loop.
constexpr u32 BUSY = 1844847;
// One luma level per picture. They lie 60 apart, far beyond the tolerance of 4 used later, so a
// picture delivered out of order fails its check.
const int kGrey[] = {40, 100, 160};

// Entries of data and size are set only below n; the arrays themselves start uninitialised.
struct Packets {
  u8 *data[3];
  u64 size[3];
  int n = 0;
};

// Copies each compressed frame, because libvpx's packet memory is valid only until the next call
// on the encoder. Packets of other kinds, and frames past the third, are skipped while the
// iterator is still drained.
void keep(vpx_codec_ctx_t *ctx, Packets *p) {
  vpx_codec_iter_t it = nullptr;
  while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(ctx, &it)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT || p->n == 3) continue;
    p->data[p->n] = galloc(pkt->data.frame.sz);
    memcpy(p->data[p->n], pkt->data.frame.buf, pkt->data.frame.sz);
    p->size[p->n++] = pkt->data.frame.sz;
  }
}

bool encode(Packets *p) {
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0)) return false;
  cfg.g_w = W;
  cfg.g_h = H;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.rc_target_bitrate = 2000;
  // Without look-ahead the encoder does not hold pictures back, so each encode call can deliver
  // its packet at once.
  cfg.g_lag_in_frames = 0;
  vpx_codec_ctx_t ctx;
  if (vpx_codec_enc_init(&ctx, vpx_codec_vp9_cx(), &cfg, 0)) return false;
  vpx_image_t img;
  if (!vpx_img_alloc(&img, VPX_IMG_FMT_I420, W, H, 1)) {
    vpx_codec_destroy(&ctx);
    return false;
  }
  for (int k = 0; k < 3; ++k) {
    // Planes are filled row by row because the stride may be larger than the width.
    for (int y = 0; y < H; ++y) memset(img.planes[0] + y * img.stride[0], kGrey[k], W);
    for (int y = 0; y < H / 2; ++y) {
      // 128 is neutral chroma, which makes the picture grey. The I420 chroma planes are half as
      // wide and half as high as luma.
      memset(img.planes[1] + y * img.stride[1], 128, W / 2);
      memset(img.planes[2] + y * img.stride[2], 128, W / 2);
    }
    if (vpx_codec_encode(&ctx, &img, k, 1, 0, VPX_DL_GOOD_QUALITY) == VPX_CODEC_OK) keep(&ctx, p);
  }
  // A null image flushes the encoder, so that a packet it still holds is collected too.
  if (vpx_codec_encode(&ctx, nullptr, 0, 0, 0, VPX_DL_GOOD_QUALITY) == VPX_CODEC_OK) keep(&ctx, p);
  vpx_img_free(&img);
  vpx_codec_destroy(&ctx);
  return p->n == 3;
}

// Offers one input up to 200 times, 5 ms apart, so about one second in all. If the decoder stays
// busy throughout, the caller gets BUSY back and its check against 0 fails.
u32 submit(u64 dec, const u8 *data, u64 size, i64 pts, int eos) {
  u64 *out = galloc<u64>(8);
  u32 r = BUSY;
  for (int i = 0; i < 200 && r == BUSY; ++i) {
    r = (u32)call("codec::SubmitVp9DecoderInputBuffer", {ga(out), dec, ga(data), size, (u64)pts, (u64)eos});
    if (r == BUSY) plat_sleep_ms(5);
  }
  return r;
}

// The division truncates, and n must not be 0.
int mean(const u8 *p, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += p[i];
  return (int)(s / n);
}

// Returns zeroed memory and never null: the fallback, alloc, stops the program when it has no
// memory either.
void *aligned(u64 size) {
  void *p = mem_kernel_alloc(size, 4096);
  if (!p) return alloc(size);
  memset(p, 0, size);
  return p;
}

}  // namespace

// A failed check is only counted and the run goes on. Just two failures cut it short: encoding,
// which returns before any service call, and Acquire, which leaves the picture loop but still runs
// the teardown.
void kzv_vp9(void) {
  Packets pk;
  if (!encode(&pk)) {
    printf("codec: libvpx could not encode the probe's frames\n");
    return;
  }
  check((u32)call("codec::video::Initialize") == 0, "video::Initialize");
  u8 *pref = galloc(16), *pref2 = galloc(16);
  // The record is returned through the address in x8, which is call_full's third argument. Plain
  // call would not do, since it fills x8 with a marker value.
  call_full("codec::MakeDecodeImagePreference", {W, H, 0, 0}, ga(pref), nullptr, 0);
  call_full("codec::sdk::MakeDecodeImagePreferenceForCompat", {W, H, 0, 0}, ga(pref2), nullptr, 0);
  u16 pw, ph;  // the record's width and height are 16-bit, then the format, the mode and the magic
  memcpy(&pw, pref, 2);
  memcpy(&ph, pref + 2, 2);
  // Both entry points must produce the same 16 bytes, not just the same size.
  check(pw == W && ph == H && memcmp(pref, pref2, 16) == 0, "decode image preference %ux%u", pw, ph);
  u64 *size = galloc<u64>(8), *align = galloc<u64>(8);
  u32 r = (u32)call("codec::CalculateDecoderImagePoolBuffer", {ga(size), ga(align), ga(pref), 1});
  check(r == 0 && *align == 4096 && *size >= 6144, "image pool size %#llx align %#llx", (unsigned long long)*size,
        (unsigned long long)*align);
  u8 *pool[2];
  for (int i = 0; i < 2; ++i) {
    pool[i] = galloc(256);
    void *buf = aligned(*size);
    check((u32)call("codec::InitializeDecoderImagePool", {ga(pool[i]), ga(buf), *size, ga(pref), 1}) == 0,
          "InitializeDecoderImagePool %d", i);
  }
  u8 *handle = galloc(64);
  check((u32)call("codec::GetDecoderImagePoolNativeImageHandle", {ga(handle), ga(pool[0]), 0}) == 0,
        "native image handle (GPU mode)");
  u64 *wsize = galloc<u64>(8), *walign = galloc<u64>(8);
  r = (u32)call("codec::CalculateVp9DecoderWorkBuffer", {ga(wsize), ga(walign), W, H, 2});
  check(r == 0 && *wsize != 0, "VP9 work buffer");
  u8 *dec = galloc(1024), *dec2 = galloc(1024);
  void *work = aligned(*wsize ? *wsize : 4096);
  const u64 one[1] = {1};
  // This overload has nine arguments. Eight go in registers and the ninth, the 1 in one, goes on
  // the stack by way of call_full.
  r = (u32)call_full("codec::InitializeVp9Decoder(work)", {ga(dec), ga(work), *wsize, 0, W, H, 2, 0}, 0, one, 1);
  check(r == 0, "InitializeVp9Decoder with a work buffer");
  void *work2 = aligned(*wsize ? *wsize : 4096);
  r = (u32)call("codec::InitializeVp9Decoder", {ga(dec2), ga(work2), *wsize, W, H, 2});
  check(r == 0, "InitializeVp9Decoder");
  // The second decoder exists only to exercise the shorter overload, so it is finalized without
  // being started.
  check((u32)call("codec::FinalizeVp9Decoder", {ga(dec2)}) == 0, "FinalizeVp9Decoder of the second decoder");
  // Buffer i is registered with pool[i] because the slot number from Acquire later indexes pool
  // directly.
  for (int i = 0; i < 2; ++i)
    check((u32)call("codec::RegisterVp9DecoderBuffer", {ga(dec), (u64)i, ga(pool[i]), *size}) == 0,
          "RegisterVp9DecoderBuffer %d", i);
  check((u32)call("codec::StartVp9Decoder", {ga(dec)}) == 0, "StartVp9Decoder");
  u64 *ready = galloc<u64>(8);
  r = (u32)call("codec::GetVp9DecoderSubmissionReadyEvent", {ga(ready), ga(dec)});
  check(r == 0 && *ready, "submission ready event");
  u8 *ev = galloc(64), *holder = galloc(256);
  call("syncpt::sdk::CreateSyncPointEvent", {ga(ev)});
  call("syncpt::sdk::InitializeMultiWaitHolder", {ga(holder), ga(ev)});
  for (int k = 0; k < 3; ++k)
    check(submit(ga(dec), pk.data[k], pk.size[k], 1000 * k, 0) == 0, "Submit %d", k);

  u8 *luma = galloc(4096), *chroma = galloc(2048);
  int matched = 0;
  // Three pictures plus the end of stream make four outputs over two slots, so each round has to
  // release its slot for later outputs to use.
  for (int k = 0; k < 4; ++k) {
    i32 *slot = galloc<i32>(8);
    u64 *sync = galloc<u64>(16);
    *slot = -1;
    // The slot starts at -1, so an Acquire that returns 0 without writing it fails the range
    // check.
    r = (u32)call("codec::AcquireVp9DecoderOutputBuffer", {ga(slot), ga(sync), ga(dec)});
    bool got = check(r == 0 && (*slot == 0 || *slot == 1), "Acquire %d: slot %u", k, (unsigned)*slot);
    // Without a valid slot, pool[*slot] below would read outside the array.
    if (!got) break;
    call("syncpt::sdk::RequestSyncPointEvent", {ga(ev), ga(sync)});
    bool signalled = false;
    // 400 tries of 5 ms give the 2 s named in the message.
    for (int i = 0; i < 400 && !signalled; ++i) {
      signalled = call("syncpt::sdk::TryWaitSyncPointEvent", {ga(ev)}) & 1;
      if (!signalled) plat_sleep_ms(5);
    }
    check(signalled, "frame %d: the sync point event was not signalled in 2 s", k);
    // A copy of the sync point with its value raised by 1000, which should not have been reached
    // yet. It catches a TryWaitSyncPoint that answers yes to everything.
    u64 *later = galloc<u64>(16);
    later[0] = sync[0];
    later[1] = sync[1] + 1000;
    bool now = call("syncpt::sdk::TryWaitSyncPoint", {ga(sync)}) & 1;
    bool future = call("syncpt::sdk::TryWaitSyncPoint", {ga(later)}) & 1;
    check(now && !future, "frame %d: TryWaitSyncPoint", k);
    i32 *pw2 = galloc<i32>(4), *ph2 = galloc<i32>(4), *pw3 = galloc<i32>(4), *ph3 = galloc<i32>(4);
    u32 *cs = galloc<u32>(4);
    i64 *pts = galloc<i64>(8);
    u8 *eos = galloc(8);
    // The slot is the ninth argument of the properties call, so it travels on the stack.
    const u64 slot_arg[1] = {(u64)*slot};
    call_full("codec::GetVp9DecoderOutputBufferProperties",
              {ga(pw2), ga(ph2), ga(pw3), ga(ph3), ga(cs), ga(pts), ga(eos), ga(dec)}, 0, slot_arg, 1);
    // Timestamps come back as submitted: 0, 1000, 2000, then 3000 for the end of stream, the only
    // output that may carry the flag.
    check(*pw2 == W && *ph2 == H && *pts == 1000 * k && (eos[0] != 0) == (k == 3),
          "frame %d properties: %ux%u pts %lld eos %u", k, (unsigned)*pw2, (unsigned)*ph2, (long long)*pts,
          (unsigned)eos[0]);
    // The last four arguments: luma size, chroma address, chroma pitch and chroma size.
    const u64 read_stack[4] = {4096, ga(chroma), 64, 2048};
    r = (u32)call_full("codec::ReadDecoderOutputImageNv12",
                       {ga(pool[*slot]), (u64)*slot, 0, 0, W, H, ga(luma), 64}, 0, read_stack, 4);
    check(r == 0, "ReadDecoderOutputImageNv12 %d", k);
    // The end of stream output is expected to show the last picture again, so round 3 also wants
    // 160.
    int want = kGrey[k < 3 ? k : 2];
    int ml = mean(luma, 4096), mc = mean(chroma, 2048);
    // The coding is lossy, hence a margin of 4 either way: picture 1 passes with a mean luma of 96
    // to 104 and a mean chroma of 124 to 132.
    bool grey = ml >= want - 4 && ml <= want + 4 && mc >= 124 && mc <= 132;
    matched += grey;
    check(grey, "frame %d: mean luma %d (want %d), chroma %d", k, ml, want, mc);
    // Sent once, during round 0; its timestamp 3000 is what the properties check expects when k is
    // 3.
    if (k == 0) check(submit(ga(dec), nullptr, 0, 3000, 1) == 0, "Submit the end of stream");
    check((u32)call("codec::ReleaseVp9DecoderOutputBuffer", {ga(dec), (u64)*slot, ga(sync)}) == 0, "Release %d", k);
  }
  call("syncpt::sdk::CancelSyncPointEvent", {ga(ev)});
  call("syncpt::sdk::DestroySyncPointEvent", {ga(ev)});
  check((u32)call("codec::FlushVp9Decoder", {ga(dec)}) == 0, "FlushVp9Decoder");
  check((u32)call("codec::StopVp9Decoder", {ga(dec)}) == 0, "StopVp9Decoder");
  check((u32)call("codec::FinalizeVp9Decoder", {ga(dec)}) == 0, "FinalizeVp9Decoder");
  // Both calls are made before the check, since joining them with && would skip the second pool if
  // the first failed.
  u32 f0 = (u32)call("codec::FinalizeDecoderImagePool", {ga(pool[0])});
  u32 f1 = (u32)call("codec::FinalizeDecoderImagePool", {ga(pool[1])});
  check(f0 == 0 && f1 == 0, "FinalizeDecoderImagePool");
  check((u32)call("codec::video::Finalize") == 0, "video::Finalize");
  printf("codec: VP9 %dx%d, %d of %d pictures (and the end of stream) decoded with their grey level, through image "
         "pools, slots, sync point events and NV12 reads\n",
         W, H, matched, 4);
}

}  // namespace ovp
