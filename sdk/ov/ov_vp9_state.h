// The movie decoder's records, shared by its source files (the decoder core, the overrides and
// the sync points). Everything here is guarded by vp9_lock unless said otherwise.
#pragma once

#include <vpx/vpx_decoder.h>

#include <cstddef>

#include "sdk/ov/ov_vp9_int.h"

namespace vp9 {

constexpr u32 kMagic = 0x39504456;  // "VDP9" at +8 of the game's decoder record
constexpr u64 kBusy = 0x1C266F;     // the decoder has three frames in flight

enum { T_SUBMIT, T_FRAME, T_ACQUIRE, T_RELEASE, T_PROPS, T_READ, T_REQUEST, T_SIGNAL, T_BUSY, T_KINDS };

struct Frame {
  u64 ord;  // frame number, from 1
  u16 w, h;
  i64 pts;
  u8 eos;
  u8 *nv12;
  size_t cap;  // bytes allocated at nv12
};

// A picture buffer kept for reuse.
struct Spare {
  u8 *p;
  size_t cap;
};
constexpr int kSpares = 8;  // buffers kept per decoder (and by its thread)

struct Packet {
  u8 *data;
  u64 size;
  i64 pts;
  int eos;
};

struct Dec {
  u32 id;
  vpx_codec_ctx_t vpx;  // used by the decoder thread while busy, else under vp9_lock
  int live;
  u16 init_w, init_h;
  u64 ready_ev;
  u64 decoded, acquired;
  u64 slot_ord[16];
  u64 slot_pool[16];
  u8 slot_out[16];
  u64 next_slot;
  Frame *frames;
  int nframes, cframes;
  Spare spare[kSpares];  // buffers of released frames, for the decoder thread to fill again
  int nspare;
  PlatThread *thread;
  PlatCond cv;
  Packet *queue;
  int nqueue, cqueue;
  int busy, stop;
  Dec *next;
};

struct Wait {
  u32 id;
  u64 value;
  u64 ev;
  Wait *next;
};

extern Dec *decs;
extern Wait *waits;

// The events in use (the test set or the runtime's); events_ready looks the game's functions up
// once when the runtime's are in use.
const Vp9Events &events(void);
void events_ready(void);

size_t nv12_size(u16 w, u16 h);
// Counts a call of that kind; 1 when its line is written (the first 6, then every 256th).
int throttled(int kind, int *n) REQUIRES(vp9_lock);
const char *kind_name(int kind);
// Decoded frames not yet handed out.
u64 out_frames(const Dec *d) REQUIRES(vp9_lock);
Dec *find(u32 id) REQUIRES(vp9_lock);
// The decoder of a guest record; fatal for one this runtime did not make.
Dec *of_record(u64 record) REQUIRES(vp9_lock);
// Signals and drops every wait whose frame is decoded or whose decoder is gone.
void wake(void) REQUIRES(vp9_lock);
// A system event for the game (recycled or new), bound on the calling guest thread.
u64 take_event(Cpu *c);
// Keeps an event for reuse (at most 64).
void give_event(u64 ev);
// The kept frame an output slot shows, or NULL.
const Frame *slot_frame(const Dec *d, u32 slot) REQUIRES(vp9_lock);

void dec_create(Cpu *c, u64 record, u32 w, u32 h);
void dec_finalize(Cpu *c, u64 record);
void dec_flush(u64 record);
u64 dec_submit(Cpu *c, u64 *out, u64 record, const void *data, u64 size, i64 pts, int eos);
void dec_acquire(Cpu *c, u64 record, i32 *slot, u64 *sync);
void dec_release(u64 record, u32 slot);

}  // namespace vp9
