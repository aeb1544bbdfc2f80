// The two jobs of the --texpre run on one file: a recorded source encoded into a BC7 file (then
// deleted), and an old BC7 file of one large frame cut into 4 MiB frames.
#include <zstd.h>

#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/tex/store/texpre_int.h"
#include "platform/plat_file.h"

namespace {

// BC7 bytes as 4 MiB frames written over path; 1, or 0 with a cause.
int write_frames(const char *path, const u8 *bc7, u64 n, u64 *zn, char *cause, size_t cap) {
  u8 *z = encode_frames(bc7, n, TEXPRE_BC7_LEVEL, zn);
  if (!z) return rt_cause(cause, cap, "its BC7 could not be compressed");
  // The atomic write matters most when a BC7 file is replaced by its own frames: an interrupted
  // run must not leave half a file under that name.
  const int ok = plat_file_write_atomic(path, z, *zn);
  free(z);
  if (!ok) return rt_cause(cause, cap, "%s cannot be written", path);
  return 1;
}

// Reads, unpacks, checks, encodes and writes one source. After parsing, each step runs only while
// ok holds, so success and failure share one cleanup. The caller's totals grow only on full
// success.
int encode_file(const char *name, u64 *in_bytes, u64 *out_bytes, u64 *texels, char *cause, size_t cap) {
  const TexpreStore &T = tp_store;
  char path[1200], out_path[1200];
  snprintf(path, sizeof path, "%s/src/%s", T.dir, name);
  u64 key = 0;
  if (!texpre_name_key(name, ".astc.zst", &key))
    return rt_cause(cause, cap, "its name is not 16 hexadecimal digits and .astc.zst");
  u64 n = 0;
  char *file = plat_file_read(path, &n);
  if (!file) return rt_cause(cause, cap, "it cannot be read: %s", plat_file_read_error());
  u64 len = 0;
  // The lower bound makes sure the unpacked record is at least as long as its head before it is
  // parsed.
  u8 *rec = texpre_one_frame((const u8 *)file, n, TEXPRE_HEAD_BYTES, &len, cause, cap);
  free(file);
  if (!rec) return 0;
  TexpreSrc s;
  int ok = texpre_src_parse(rec, len, &s, cause, cap);
  // A record under another texture's name would fill that texture with these texels.
  if (ok && vk_texpre_key(s.d.format, s.regions, s.n, s.storage, s.size) != key)
    ok = rt_cause(cause, cap, "its name is not the key of what it holds");
  u8 *bc7 = ok ? (u8 *)malloc(s.out_bytes) : nullptr;
  // bc7 is also null when an earlier step failed, so ok is tested first to keep that step's cause.
  if (ok && !bc7) ok = rt_cause(cause, cap, "out of memory for %llu bytes of BC7", (unsigned long long)s.out_bytes);
  u64 done = 0, zn = 0;
  const char *why = "";
  if (ok && !texpre_encode_src(&s, bc7, &done, &why)) ok = rt_cause(cause, cap, "%s", why);
  // Keeps the 16 digits of the name and changes the ending: 0123456789abcdef.astc.zst becomes
  // 0123456789abcdef.bc7.zst.
  snprintf(out_path, sizeof out_path, "%s/%.16s.bc7.zst", T.dir, name);
  if (ok) ok = write_frames(out_path, bc7, s.out_bytes, &zn, cause, cap);
  free(bc7);
  // Runs after a failed parse as well, so texpre_src_parse must leave s in a state that can be
  // freed.
  texpre_src_free(&s);
  free(rec);
  if (!ok) return 0;
  // The source goes only after its BC7 file has been written; after a failure it stays and a later
  // run can take it again.
  plat_file_delete(path);
  *in_bytes += n;
  *out_bytes += zn;
  *texels += done;
  return 1;
}

// Succeeds without writing when the file is already in small frames. A single frame of 20 MiB is
// unpacked and written back over the same path as 4 MiB frames.
int rechunk_file(const char *name, char *cause, size_t cap) {
  char path[1200];
  snprintf(path, sizeof path, "%s/%s", tp_store.dir, name);
  u64 n = 0;
  char *file = plat_file_read(path, &n);
  if (!file) return rt_cause(cause, cap, "it cannot be read: %s", plat_file_read_error());
  const unsigned long long first = ZSTD_getFrameContentSize(file, (size_t)n);
  int ok = 1;
  if (first == ZSTD_CONTENTSIZE_UNKNOWN || first == ZSTD_CONTENTSIZE_ERROR)
    ok = rt_cause(cause, cap, "its first frame does not declare its size");
  // Frames of 4 MiB or less, or more than one frame: written by the encoder, nothing to do.
  else if (first > TEXPRE_FRAME_BYTES && ZSTD_findFrameCompressedSize(file, (size_t)n) == n) {
    u64 len = 0, zn = 0;
    u8 *bc7 = texpre_one_frame((const u8 *)file, n, 0, &len, cause, cap);
    ok = bc7 && write_frames(path, bc7, len, &zn, cause, cap);
    free(bc7);
  }
  free(file);
  return ok;
}

}  // namespace

// Unpacks a file that must be exactly one zstd frame with a declared size between min and
// TEXPRE_MAX_BYTES. On success the caller frees the result; on failure it gets null and a cause,
// and len is not set.
u8 *texpre_one_frame(const u8 *file, u64 n, u64 min, u64 *len, char *cause, size_t cap) {
  const unsigned long long cs = ZSTD_getFrameContentSize(file, (size_t)n);
  if (cs == ZSTD_CONTENTSIZE_UNKNOWN || cs == ZSTD_CONTENTSIZE_ERROR) {
    rt_cause(cause, cap, "it is not a zstd frame that declares its size");
    return nullptr;
  }
  // Checked before the allocation, so a damaged header cannot ask for an enormous buffer.
  if (cs < min || cs > TEXPRE_MAX_BYTES) {
    rt_cause(cause, cap, "its frame declares %llu bytes, not %llu to 1 GiB", cs, (unsigned long long)min);
    return nullptr;
  }
  // An empty frame still gets one byte, because malloc(0) may return null and would pass for
  // running out of memory.
  u8 *out = (u8 *)malloc(cs ? cs : 1);
  if (!out) {
    rt_cause(cause, cap, "out of memory for its %llu bytes", cs);
    return nullptr;
  }
  // ZSTD_decompress goes through every frame in the input, while the buffer fits only the first
  // one's size, so a further frame with content ends in an error here.
  const size_t got = ZSTD_decompress(out, (size_t)cs, file, (size_t)n);
  if (ZSTD_isError(got) || got != cs) {
    free(out);
    rt_cause(cause, cap, "it does not decompress to the %llu bytes its frame declares", cs);
    return nullptr;
  }
  *len = cs;
  return out;
}

// Turns a failure into printed lines and a 0, so one bad file is counted by the worker and the run
// goes on.
int encode_one(const char *name, u64 *in_bytes, u64 *out_bytes, u64 *texels) {
  char cause[512] = "";
  if (encode_file(name, in_bytes, out_bytes, texels, cause, sizeof cause)) return 1;
  printf("texpre: %s: %s\n", name, cause);
  printf("texpre: %s could not be encoded\n", name);
  fflush(stdout);
  return 0;
}

// The counterpart for BC7 files; it takes no totals, so rewritten files do not enter the printed
// sizes.
int rechunk_one(const char *name) {
  char cause[512] = "";
  if (rechunk_file(name, cause, sizeof cause)) return 1;
  printf("texpre: %s: %s\n", name, cause);
  printf("texpre: %s could not be split into frames\n", name);
  fflush(stdout);
  return 0;
}
