// Capture and replay of the graphics stream.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "platform/plat_types.h"

// The --replay mode: its exit code.
int cap_replay_main(int argc, char **argv);

// A capture file is one compressed stream of records, each a header and `size` payload bytes.
struct CapHdr {
  u32 type;
  u32 pad;
  u64 size;
};
static_assert(sizeof(CapHdr) == 16);

enum : u32 {
  CAP_META = 1,
  CAP_MEM = 2,
  CAP_ZERO = 3,
  CAP_POOL_INIT = 4,
  CAP_POOL_FINI = 5,
  CAP_MAPV = 6,
  CAP_TEXREG = 7,
  CAP_SAMPREG = 8,
  CAP_TEXREL = 9,
  CAP_PROGREL = 10,
  CAP_SUBMIT = 11,
  CAP_PRESENT = 12,
  CAP_WTEX = 13,
  CAP_GWRITTEN = 14,
  CAP_FINISH = 15,
  CAP_FRAME = 16,
  CAP_END = 17,
  CAP_GPUMEM = 18,
  CAP_SPARSE = 19,
};

// The first record of every capture.
struct CapMeta {
  u64 magic;  // "KZVBCAP1" in file order
  u32 version;
  u32 depth_minus_w;
  u64 first_frame;
  u64 frames;
  u64 heap_base, unused, alias_base, stack_base;
};
static_assert(sizeof(CapMeta) == 64);

inline constexpr u64 CAP_MAGIC = 0x3150414342565A4Bull;  // "KZVBCAP1" read little-endian
inline constexpr u32 CAP_VERSION = 1;

// CAP_TEXREG: a texture slot as the game registered it.
struct CapTexReg {
  i32 id;
  i32 has_view;
  tex_t t;
  view_t v;  // zero without a view
};
static_assert(sizeof(CapTexReg) == 152);

// CAP_PRESENT: the presented texture and its crop (x, y, width, height).
struct CapPresent {
  tex_t t;
  i32 has_crop;
  i32 crop[4];
  i32 pad;
};
static_assert(sizeof(CapPresent) == 152);

// CAP_WTEX: a texel upload; `bytes` texel bytes follow it.
struct CapWtex {
  tex_t t;
  i32 has_view;
  i32 pad;
  view_t v;
  QGXcopyRegion r;
  u64 row, img, bytes;
};
static_assert(sizeof(CapWtex) == 200);
static_assert(sizeof(pool_t) == 48 && sizeof(samp_par) == 44 && sizeof(qgx_mapping_t) == 40);

struct CapOut;
struct CapIn;

// Writer: every record goes into the compressor at once; problems are fatal.
CapOut *cap_out_open(const char *path);
// One record: the header (size na + nb), then na bytes at a and nb bytes at b.
void cap_out(CapOut *o, u32 type, const void *a, u64 na, const void *b, u64 nb);
// n more bytes of a record whose header was written with its whole size.
void cap_out_raw(CapOut *o, const void *p, u64 n);
// Bytes handed to the writer so far, headers included.
u64 cap_out_bytes(const CapOut *o);
// Writes CAP_END, ends the compressed stream, closes the file and frees the writer.
void cap_out_close(CapOut *o);

// Reader: null when the file cannot be opened.
CapIn *cap_in_open(const char *path);
// Skips what is left of the current record and reads the next header: 1, or 0 at CAP_END. A
// stream that ends anywhere else (cut short) is fatal.
int cap_in_next(CapIn *in, CapHdr *hdr);
// Exactly n bytes of the current record's payload (more than it has left is fatal).
void cap_in_read(CapIn *in, void *p, u64 n);
void cap_in_close(CapIn *in);

// Guest memory in a capture. cap_mem_delta writes the pages changed since its last call (all
// non-zero pages on the first) as CAP_MEM and CAP_ZERO records and returns their count;
// cap_mem_snapshot is its first call, 0 (nothing written) where the system cannot list the
// populated pages.
u64 cap_mem_delta(CapOut *o);
int cap_mem_snapshot(CapOut *o);
// 1 when [addr, addr+len) lies inside one guest region (no wrap).
int cap_mem_inside(u64 addr, u64 len);
// Makes every page of the range present and readable-writable (fatal for unreserved pages).
void cap_mem_commit(u64 addr, u64 len);
// Puts a record's bytes, or zeros, into guest memory (fatal outside the guest regions).
void cap_mem_restore(const void *data, u64 addr, u64 len);
void cap_mem_zero(u64 addr, u64 len);

// The recorder between the front end and the Vulkan back end. cap_record_wrap is the front end's
// capture hook (gfx_set_cap_wrap): with KZV_CAPTURE set (to anything but "0") it returns a copy
// of the Vulkan table that keeps what a capture needs and, while one is written, records every
// call. cap_request asks for a capture of the next frames into dir (frames <= 0: 2): 1 when taken,
// 0 when the back end is not wrapped or a request is pending, -1 when dir cannot be written.
// cap_busy: 1 while a capture is planned, requested or being written.
const GfxBackend *cap_record_wrap(const GfxBackend *be);
int cap_request(const char *dir, int frames);
int cap_busy(void);
