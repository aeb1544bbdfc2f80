// The movie decoder's inside: shared between its source files, and the hooks its tests, fuzz
// targets and benchmarks use.
#pragma once

#include <cstddef>

#include "cpu/cpu.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// The one lock of every decoder, the sync-point waits and the recycled events.
extern PlatMutex vp9_lock;

// A decoded picture as the host keeps it: w x h luma, then (h + 1) / 2 rows of
// ((w + 1) & ~1) bytes of interleaved U, V.
struct Vp9Pic {
  const u8 *nv12;
  u16 w, h;
};

// What a pool shows, under vp9_lock: 2 with *pic filled, 1 when the owning slot's frame is gone,
// 0 when no decoder has the pool registered.
int vp9_pool_frame(u64 pool, Vp9Pic *pic) REQUIRES(vp9_lock);

// Reads of a picture (NULL: none, the buffers are only blanked) into caller buffers. Rows and
// row bytes stay inside both the pitch and the buffer size; chroma always starts at the U of a
// pair.
void vp9_read_nv12(const Vp9Pic *pic, u64 x, u64 y, u64 w, u64 h, u8 *luma, u64 luma_pitch,
                   u64 luma_size, u8 *chroma, u64 chroma_pitch, u64 chroma_size);
void vp9_read_rgba(const Vp9Pic *pic, u64 x, u64 y, u64 w, u64 h, u8 *out, u64 pitch, u64 size);

// The movie guard: a read of a frame that wide (1280 or more marks a movie on screen).
void ov_movie_frame_read(unsigned width);
// Decoder finalisation of a movie that wide ends the cup guard (1280 or more).
void ov_cup_movie_end(unsigned width);

// How the decoder reaches the game's system events. The runtime's own set goes through the
// kernel and the game's SDK; tests without a game install their own (NULL: the runtime's).
struct Vp9Events {
  u64 (*alloc)(void);                         // 256 zeroed bytes, 16-byte aligned
  void (*bind)(Cpu *c, u64 ev);               // make it an auto-clear system event
  void (*signal)(Cpu *c, u64 ev);             // the game's SignalSystemEvent
  void (*clear)(Cpu *c, u64 ev);              // the game's ClearSystemEvent
  int (*try_wait)(Cpu *c, u64 ev);            // the game's TryWaitSystemEvent
  void (*init_holder)(Cpu *c, u64 holder, u64 ev);  // the game's InitializeMultiWaitHolder
  void (*signal_host)(u64 ev);                // from a host thread
};
void vp9_test_events(const Vp9Events *e);

// The frame sizes of a VP9 superframe's index (at the packet's end) into sizes: their count, 0
// when the packet has no valid index.
int vp9_superframe_sizes(const u8 *data, size_t size, size_t sizes[8]);
// The largest width and height that the frames of a VP9 packet declare in their own headers: key
// frames, intra-only frames, and inter frames that give a size instead of taking a reference's.
// A superframe's frames are each read through its index; without one, the first frame is (and
// the decoder gives the codec that frame only). 0 x 0 when no frame declares a size.
void vp9_declared_size(const u8 *data, size_t size, u32 *w, u32 *h);

// Waits until the decoder of that guest record has decoded every packet it was given.
void vp9_test_drain(const void *record);
// Picture buffers the decoders have allocated so far: a frame is decoded into the buffer of a
// released one when there is one.
u64 vp9_test_picture_allocs(void);
// The number of frames the decoder of that record keeps on the host.
int vp9_test_kept(const void *record);
