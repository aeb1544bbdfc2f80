// Test hooks and shared pieces of the host zstd decoders.
#pragma once

// The buffer-less block API and frame headers are in libzstd's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <atomic>

#include "cpu/cpu.h"
#include "platform/plat_types.h"

// Guest addresses end here: inputs, outputs and dictionaries above it stay with the game.
constexpr u64 ZSTD_GUEST_END = 0x8000000000ull;
constexpr int ZSTD_DICTS = 32;         // cached host dictionaries, never removed
constexpr u64 ZSTD_DICT_MAX = 64ull << 20;
constexpr u64 ZSTD_DDICT_LAST = 0x7fffffffe7ull;  // the last place a prepared dictionary is read
constexpr int ZSTD_STREAMS = 64;       // game stream objects decoded on the host at once
constexpr u64 ZSTD_AWAY_BYTES = 0x10000;  // multi-frame sources this large decode without a core
constexpr u64 ZSTD_NEXT_MIRROR = 28776;   // the game context's word for the next source size

// The game's prepared dictionary: content address at +8, its size at +16.
struct ZstdGameDict {
  u64 head;
  u64 content;
  u64 size;
};

// The game's stream object.
enum : u8 { ZSTD_ST_START = 1, ZSTD_ST_HOST = 2, ZSTD_ST_FAILED = 3, ZSTD_ST_DONE = 4 };
struct ZstdStreamObj {
  u8 state;
  u8 pad[7];
  u64 out;          // output write pointer
  i32 space;        // output space left
  i32 left;         // content bytes still to come
  u64 ctx;          // the game's decoding context
  u64 staging;      // staging buffer for a block that arrives in pieces
  i32 staging_cap;
  i32 staging_fill;
  u64 mirror;       // context whose +28776 gets the next source size (0: none)
};
static_assert(__builtin_offsetof(ZstdStreamObj, out) == 8 && __builtin_offsetof(ZstdStreamObj, space) == 16 &&
                  __builtin_offsetof(ZstdStreamObj, left) == 20 && __builtin_offsetof(ZstdStreamObj, ctx) == 24 &&
                  __builtin_offsetof(ZstdStreamObj, staging) == 32 &&
                  __builtin_offsetof(ZstdStreamObj, staging_cap) == 40 &&
                  __builtin_offsetof(ZstdStreamObj, staging_fill) == 44 &&
                  __builtin_offsetof(ZstdStreamObj, mirror) == 48,
              "the game's stream object layout");

// Answers of the stream decoder (x0, as 32-bit values).
enum : i32 { ZSTD_STREAM_FAILED = -1, ZSTD_STREAM_NO_ROOM = -2, ZSTD_STREAM_FINISHED = -3 };

// The two patch-page host functions.
void host_multiframe(Cpu *c);
void host_stream(Cpu *c);

// The fingerprint of a dictionary's content: every byte counts.
u64 zstd_fingerprint(const void *content, u64 size);
// The host dictionary for a game dictionary (guest: its prepared dictionary, 0 for raw bytes) at
// content with size bytes; null when it is refused or the cache is full.
const ZSTD_DDict *zstd_dict_for(u64 guest, u64 content, u64 size);
// Cached dictionaries now.
int zstd_dict_count(void);
// Frees every cached dictionary (tests only; no decode may be running).
void zstd_dict_reset(void);

// Statistics of both decoders.
struct ZstdStats {
  u64 calls, in, out, ns, guest_ns, fallbacks, away, inplace;
  u64 s_frames, s_chunks, s_in, s_out, s_ns, s_guest;
};
void zstd_stats(ZstdStats *out);
// The counters behind them (atomic adds from any guest thread).
struct ZstdCounters {
  std::atomic<u64> calls, in, out, ns, guest_ns, fallbacks, away, inplace;
  std::atomic<u64> s_frames, s_chunks, s_in, s_out, s_ns, s_guest;
};
extern ZstdCounters zstd_counters;
// Stream objects with a host context now.
int zstd_stream_count(void);

// The hand-back to the game's own decoders: which is 0 for the multi-frame decoder (8
// arguments), 1 for the stream decoder (4). The default calls the game's function at the
// version's offset; tests without a game put their own here (null: the default again).
typedef u64 (*ZstdGuestFn)(Cpu *c, int which);
void zstd_set_guest(ZstdGuestFn fn);
u64 zstd_guest(Cpu *c, int which);

// Check mode as read once from KZV_ZSTD_CHECK; tests may force it (-1: read the setting again).
int zstd_check_mode(void);
void zstd_set_check_mode(int on);

// Decodes on the host (used by both decoders' multi-frame path): the result of libzstd, and
// *ok = 1 when the inputs were taken.
size_t zstd_tracked_decode(Cpu *c, u64 dst, u64 cap, u64 src, u64 size, u64 dict, u64 dict_size, u64 ddict,
                           int *ok);
// While it lives, the calling guest thread counts as inside host code (when the kernel tracks
// that) and, for a big input, runs without its virtual core.
struct ZstdHostSection {
  ZstdHostSection(Cpu *c, bool big);
  ~ZstdHostSection();
  ZstdHostSection(const ZstdHostSection &) = delete;
  ZstdHostSection &operator=(const ZstdHostSection &) = delete;
  Cpu *c;
  bool tracked;
  int away;       // 1 while the core is given up
  bool gave_up;   // a core was given up
};
