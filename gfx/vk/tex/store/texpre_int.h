// Inside the precomputed BC7 store: its state, the two file formats' readers and writers, the
// offline encoder's steps, and the hooks its tests use.
#pragma once

#include <atomic>
#include <cstddef>

#include "gfx/qgx/api/qgx_hmap.h"
#include "gfx/vk/tex/store/vk_texpre.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

enum : u64 {
  TEXPRE_FRAME_BYTES = 4ull << 20,  // decompressed bytes of one frame of a BC7 file
  TEXPRE_MAX_BYTES = 1ull << 30,    // the most a record, a BC7 texture or the waiting records may hold
  TEXPRE_HEAD_BYTES = 64,           // the source record's header
};
enum : int {
  TEXPRE_BC7_LEVEL = 19,  // zstd level of BC7 files
  TEXPRE_SRC_LEVEL = 3,   // zstd level of source records
  TEXPRE_LOAD_THREADS = 7,  // "texpre-load" threads beside the caller
  TEXPRE_MAX_JOBS = 256,    // --texpre worker threads at most
};

// The store. dir, on, record and have are written once by the start and read without the lock.
struct TexpreStore {
  char dir[1024];  // the store folder
  int on;          // the store is in use
  int record;      // new textures are recorded
  qgx_hmap have;   // keys (8 bytes) of the BC7 files found in dir at the start
  PlatMutex lock;
  qgx_hmap seen GUARDED_BY(lock);  // keys recorded in this run
  u64 pending GUARDED_BY(lock);    // bytes of recorded sources not yet written
  u64 budget GUARDED_BY(lock);     // the most pending may reach (TEXPRE_MAX_BYTES; tests lower it)
  u64 n_hit GUARDED_BY(lock), hit_bytes GUARDED_BY(lock);  // BC7 textures loaded and their bytes
  u64 n_rec GUARDED_BY(lock);      // sources recorded
  u64 n_over GUARDED_BY(lock);     // sources not recorded because too much waited for the disk
  std::atomic<int> n_logged;       // lines about BC7 files not used (16 at most)
};
extern TexpreStore tp_store;

// Starts the store once (the settings and the index); every entry point calls it first.
void t_init(void);
// The key of a BC7 file's name: 1 for exactly 16 hexadecimal digits followed by ext.
int texpre_name_key(const char *name, const char *ext, u64 *key);

// One frame of a BC7 file: where it lies in the file and where its bytes go.
struct TexpreFrame {
  u64 src, csize;  // offset and compressed size in the file
  u64 dst, dsize;  // offset and size of its content
};
// Walks the frames of a BC7 file of n bytes that must decode to exactly size bytes: at most cap
// frames, each declaring its content size, the contents adding up to size, the walk ending at
// the file's end. The frame count, or 0 with a cause.
u32 texpre_frames_walk(const u8 *file, u64 n, u64 size, TexpreFrame *out, u32 cap, const char **cause);
// The frame table's length for a texture of size bytes: size / 4 MiB + 2.
u32 texpre_frames_cap(u64 size);
// Decodes k walked frames into dst, the caller and min(k - 1, 7) "texpre-load" threads taking
// frames by turn. The number of frames whose output differed from their declared size; the
// threads that took part (the caller counted) go to *threads when it is not null.
u32 texpre_frames_decode(const u8 *file, const TexpreFrame *f, u32 k, u8 *dst, u32 *threads);
// The whole check and decode of a BC7 file's bytes into dst (size bytes): 1, or 0 with a cause.
int texpre_bc7_decode(const u8 *file, u64 n, u8 *dst, u64 size, const char **cause);
// n bytes as zstd frames of 4 MiB of content each (the last shorter) at the given level, in one
// malloc'd buffer whose length goes to *zn; null on a compression or allocation failure. An
// empty input gives a buffer of no bytes.
u8 *encode_frames(const u8 *buf, u64 n, int level, u64 *zn);

// The source record's header (little-endian, as written).
struct TexpreSrcHead {
  char magic[8];  // "KZVTXPR1"
  u64 size;       // bytes of guest storage after the region table
  qgx_texdesc d;  // as the game's record holds it
  u32 n;          // regions
  u32 pad;        // 0
};
static_assert(sizeof(TexpreSrcHead) == TEXPRE_HEAD_BYTES, "the source record's header is 64 bytes");

// A source record that passed every check.
struct TexpreSrc {
  qgx_texdesc d;
  u32 n;                    // regions: levels x layers, as the description gives them
  VkTexpreRegion *regions;  // malloc'd copy
  const u8 *storage;        // inside the record
  u64 size;
  u32 bw, bh;               // ASTC block size
  int srgb;
  u64 out_bytes;            // BC7 bytes of all regions
};
// The record of a texture: header, region table, storage. Null when it cannot be allocated.
u8 *texpre_src_build(const qgx_texdesc *d, const VkTexpreRegion *r, u32 n, const void *storage, u64 size, u64 *len);
// Reads a record of len bytes: the magic, the length 64 + 20 n + size, an ASTC format the program
// decodes, block-linear storage of exactly the description's layout size, and regions equal to
// those the description gives for some levels and layers it has. 1, or 0 with the cause in cause.
int texpre_src_parse(const u8 *rec, u64 len, TexpreSrc *out, char *cause, size_t cap);
void texpre_src_free(TexpreSrc *s);

// The one zstd frame of a file of n bytes, decompressed whole into a malloc'd buffer of *len
// bytes (at least min, at most 1 GiB); null with a cause.
u8 *texpre_one_frame(const u8 *file, u64 n, u64 min, u64 *len, char *cause, size_t cap);

// The BC7 blocks of one slice of w x h RGBA8 texels (rows of w texels): blocks of 4x4 texels in
// rows, the last column and row repeated where a block passes the edge. Writes ceil(w/4) x
// ceil(h/4) blocks.
void texpre_bc7_slice(const u8 *rgba, u32 w, u32 h, u8 *out);
// The BC7 blocks of every region of a parsed source into out (s->out_bytes); adds the texels
// encoded to *texels. 1, or 0 with a cause.
int texpre_encode_src(const TexpreSrc *s, u8 *out, u64 *texels, const char **cause);
// One file of the --texpre run (name in the folder the run listed it from). 1 when it succeeded;
// a failure prints its line. in_bytes, out_bytes and texels grow by what it did.
int encode_one(const char *name, u64 *in_bytes, u64 *out_bytes, u64 *texels);
int rechunk_one(const char *name);

// Tests: waits until every recorded source is written, then forgets the store, its settings and
// its counters (the next call starts it again).
void texpre_test_reset(void);
// Tests: waits until every recorded source is written.
void texpre_test_wait_writes(void);
// Tests: the threads that took part in the last load (0 before any).
u32 texpre_test_load_threads(void);
// Tests: the byte budget of waiting sources (the default is restored by the reset).
void texpre_test_budget(u64 bytes);
