// The capture recorder's shared state and test hooks.
#pragma once

#include <atomic>

#include "gfx/cap/cap.h"
#include "platform/plat_thread.h"

// What the recorder asks of the Vulkan back end beyond its operation table.
struct CapVkCalls {
  int (*capture_state)(const tex_t *t, u32 recent);  // VK_TEXCAP_* flags
  u64 (*texel_span)(tex_t *t, const view_t *v, const QGXcopyRegion *r, i64 row, i64 img);
  u64 (*phys_dump)(void (*emit)(u64 addr, const void *data, u64 len, void *ctx), void *ctx);
  u64 (*sparse_dump)(void (*emit)(const void *key, u32 klen, const void *bytes, u64 n, void *ctx), void *ctx);
};

// Forgets the wrapping and everything kept (a capture being written is dropped unfinished) and
// takes calls for the Vulkan back end's own (null: those of the back end).
void cap_record_test_reset(const CapVkCalls *calls);

namespace cap_rec {

struct MapV {
  pool_t *pool;
  int n;
  qgx_mapping_t *req;
};
struct TexSlot {
  int used, has_view;
  tex_t t;
  view_t v;
};
struct SampSlot {
  int used;
  samp_par p;
};

extern PlatMutex lock;
extern const GfxBackend *in;  // the Vulkan table, set once before the wrapped one is handed out
extern CapVkCalls vk;
extern CapOut *out GUARDED_BY(lock);
extern char want_dir[400] GUARDED_BY(lock);
extern int want_frames GUARDED_BY(lock);
extern std::atomic<u64> want_at;  // all ones: no start planned
extern pool_t **pools GUARDED_BY(lock);
extern size_t npools GUARDED_BY(lock);
extern MapV *mapv GUARDED_BY(lock);
extern size_t nmapv GUARDED_BY(lock);
extern TexSlot *tex GUARDED_BY(lock);
extern size_t ntex GUARDED_BY(lock);
extern SampSlot *samp GUARDED_BY(lock);
extern size_t nsamp GUARDED_BY(lock);
extern u64 presents GUARDED_BY(lock);
extern u64 frames_left GUARDED_BY(lock);

// Grows a table by doubling from 256 entries until it holds `need`; new entries are zero.
void grow(void **p, size_t *cap, size_t need, size_t size);
template <class T>
void grow(T **p, size_t *cap, size_t need) {
  grow(reinterpret_cast<void **>(p), cap, need, sizeof(T));
}

// Starts writing a capture into want_dir at the present just made (presents).
void start(void) REQUIRES(lock);

}  // namespace cap_rec
