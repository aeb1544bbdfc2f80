// The capture file: one compressed stream of records. The writer feeds every record to the
// compressor as it comes; the reader decompresses on demand. Any problem with the file or the
// stream ends the run with a message naming it: a capture is a debugging tool, and a replay
// of a damaged one would show something the game never drew.
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/cap/cap.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"

struct CapOut {
  PlatAppend *f;
  ZSTD_CCtx *z;
  u8 *buf;
  size_t cap;
  u64 bytes;
};

struct CapIn {
  PlatFile *f;
  u64 at;  // file offset of the next compressed read
  bool eof;
  ZSTD_DCtx *z;
  size_t frame_left;  // the decoder's last hint: 0 once a frame is complete
  u8 *src;
  size_t src_cap, src_n, src_pos;
  u8 *dst;
  size_t dst_cap, dst_n, dst_pos;
  u64 left;
};

namespace {

constexpr int kWorkers = 6;

void zcheck(size_t r) {
  if (ZSTD_isError(r)) rt_fatal("cap: zstd: %s", ZSTD_getErrorName(r));
}

// Feeds n bytes to the compressor and writes what it hands back; with ZSTD_e_end, until the
// frame is complete.
void feed(CapOut *o, const void *p, u64 n, ZSTD_EndDirective mode) {
  ZSTD_inBuffer in = {p, (size_t)n, 0};
  for (;;) {
    ZSTD_outBuffer out = {o->buf, o->cap, 0};
    const size_t r = ZSTD_compressStream2(o->z, &out, &in, mode);
    zcheck(r);
    if (out.pos && !plat_append_write(o->f, o->buf, out.pos)) rt_fatal("cap: write failed (disk full?)");
    if (mode == ZSTD_e_end ? r == 0 : in.pos == in.size) return;
  }
}

// Makes at least one decompressed byte available; false at the end of the stream.
bool fill(CapIn *in) {
  while (in->dst_pos == in->dst_n) {
    if (in->src_pos == in->src_n && !in->eof) {
      const u32 want = (u32)in->src_cap;
      const int n = plat_file_pread(in->f, in->src, want, in->at);
      if (n < 0) rt_fatal("cap: cannot read the capture");
      if (n == 0) in->eof = true;
      in->src_n = (size_t)(n > 0 ? n : 0);
      in->src_pos = 0;
      in->at += (u64)(n > 0 ? n : 0);
    }
    ZSTD_inBuffer src = {in->src, in->src_n, in->src_pos};
    ZSTD_outBuffer dst = {in->dst, in->dst_cap, 0};
    const size_t r = ZSTD_decompressStream(in->z, &dst, &src);
    zcheck(r);
    // A call with no input that gives nothing says only what a next frame would need.
    if (src.pos != in->src_pos || dst.pos) in->frame_left = r;
    in->src_pos = src.pos;
    in->dst_n = dst.pos;
    in->dst_pos = 0;
    // With the file read to its end and nothing more from the decoder, the stream is over.
    if (dst.pos == 0 && in->eof && in->src_pos == in->src_n) return false;
  }
  return true;
}

// Up to n decompressed bytes into p (null: skipped); how many there were.
u64 take(CapIn *in, void *p, u64 n) {
  u64 got = 0;
  while (got < n && fill(in)) {
    const u64 k = std::min<u64>(n - got, in->dst_n - in->dst_pos);
    if (p) memcpy(static_cast<u8 *>(p) + got, in->dst + in->dst_pos, (size_t)k);
    in->dst_pos += (size_t)k;
    got += k;
  }
  return got;
}

// The stream ended where the reader needed more: a cut compressed stream says so first, since
// the cut is the cause; a complete one that stops early gets the caller's message.
[[noreturn]] void ended(const CapIn *in, const char *msg, size_t wanted = 0) {
  if (in->frame_left != 0) rt_fatal("cap: capture cut short (its compressed stream is unfinished)");
  rt_fatal(msg, wanted);
}

}  // namespace

CapOut *cap_out_open(const char *path) {
  PlatAppend *f = plat_append_open(path);
  if (!f) rt_fatal("cap: cannot write %s", path);
  CapOut *o = static_cast<CapOut *>(calloc(1, sizeof(CapOut)));
  ZSTD_CCtx *z = ZSTD_createCCtx();
  const size_t cap = ZSTD_CStreamOutSize();
  u8 *buf = static_cast<u8 *>(malloc(cap));
  if (!o || !z || !buf) rt_fatal("cap: out of memory for the zstd stream");
  zcheck(ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, 1));
  // A library built without threads compresses on the calling thread: the same stream.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(z, ZSTD_c_nbWorkers, kWorkers)))
    rt_log("cap: the zstd library has no worker threads; compressing on the recorder's thread");
  *o = {f, z, buf, cap, 0};
  return o;
}

void cap_out(CapOut *o, u32 type, const void *a, u64 na, const void *b, u64 nb) {
  const CapHdr h = {type, 0, na + nb};
  feed(o, &h, sizeof h, ZSTD_e_continue);
  if (na) feed(o, a, na, ZSTD_e_continue);
  if (nb) feed(o, b, nb, ZSTD_e_continue);
  o->bytes += sizeof h + na + nb;
}

void cap_out_raw(CapOut *o, const void *p, u64 n) {
  if (n) feed(o, p, n, ZSTD_e_continue);
  o->bytes += n;
}

u64 cap_out_bytes(const CapOut *o) { return o->bytes; }

void cap_out_close(CapOut *o) {
  cap_out(o, CAP_END, nullptr, 0, nullptr, 0);
  feed(o, nullptr, 0, ZSTD_e_end);
  if (!plat_append_close(o->f)) rt_fatal("cap: closing the capture failed");
  ZSTD_freeCCtx(o->z);
  free(o->buf);
  free(o);
}

CapIn *cap_in_open(const char *path) {
  PlatFile *f = plat_file_open(path);
  if (!f) return nullptr;
  CapIn *in = static_cast<CapIn *>(calloc(1, sizeof(CapIn)));
  if (!in) rt_fatal("cap: out of memory");
  in->f = f;
  in->frame_left = 1;  // no frame read yet: an empty file is a cut one
  in->z = ZSTD_createDCtx();
  in->src_cap = ZSTD_DStreamInSize();
  in->dst_cap = 8 * ZSTD_DStreamOutSize();
  in->src = static_cast<u8 *>(malloc(in->src_cap));
  in->dst = static_cast<u8 *>(malloc(in->dst_cap));
  if (!in->z || !in->src || !in->dst) rt_fatal("cap: out of memory");
  return in;
}

int cap_in_next(CapIn *in, CapHdr *hdr) {
  while (in->left) {
    const u64 k = std::min<u64>(in->left, 4096);
    if (take(in, nullptr, k) != k) ended(in, "cap: capture ends inside a record");
    in->left -= k;
  }
  const u64 got = take(in, hdr, sizeof *hdr);
  // A capture is complete only with its end record inside a finished frame: anything else was
  // cut short (the recorder stopped, the disk filled) and would replay as if it were whole.
  if (got == 0) ended(in, "cap: capture cut short (no end record)");
  if (got != sizeof *hdr) ended(in, "cap: capture ends inside a record");
  if (hdr->type == CAP_END) return 0;
  in->left = hdr->size;
  return 1;
}

void cap_in_read(CapIn *in, void *p, u64 n) {
  if (n > in->left) rt_fatal("cap: short record (%zu bytes wanted)", (size_t)n);
  if (take(in, p, n) != n) ended(in, "cap: short record (%zu bytes wanted)", (size_t)n);
  in->left -= n;
}

void cap_in_close(CapIn *in) {
  if (!in) return;
  plat_file_close(in->f);
  ZSTD_freeDCtx(in->z);
  free(in->src);
  free(in->dst);
  free(in);
}
