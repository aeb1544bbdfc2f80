// What the parts of --probe-vkexec share: the failure line, the guest heap and the records the
// probe builds there as the front end would (pools, textures), op streams built by hand, and the
// parts themselves in the order they run.
#pragma once

#include <cstring>
#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "platform/plat_types.h"

namespace vkexec_probe {

constexpr u64 KiB = 1024, MiB = 1024 * 1024;
constexpr u64 WAIT_NS = 5000000000ull;  // every wait: a hanging GPU fails it instead of hanging the probe
// The pool kinds the parts use: CPU-visible, physical (backed by guest memory), virtual.
constexpr u32 POOL_CPU = 0x22, POOL_PHYS = 0x189, POOL_VIRT = 0x221;
constexpr u64 PHYS_WINDOW = 0x8000000000ull;
// QGX format codes of a 32-bit depth and of a 24-bit depth with 8-bit stencil.
constexpr i32 FMT_RGBA16F = 41, FMT_D32 = 52, FMT_D24S8 = 53;

// Prints "probe-vkexec: FAILED: " and the message; always returns 1 (the part's result).
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

extern const GfxBackend *be;  // the Vulkan back end's table
extern u64 g_heap;            // the guest heap's base: every part's memory lies in it
extern u32 g_main_thread;     // the probe's own thread
extern u64 sync_first, sync_last;  // the sync part's first and last fence

inline u8 *at(u64 a) { return (u8 *)(uintptr_t)a; }

// Pool records live in the guest heap's last MiB (slot 0-7), where texture code may read them by
// their guest address; tex_t records the same (slot 0-63).
pool_t *pool_rec(int slot);
tex_t *tex_rec(int slot);
// Fills and initialises a pool record; null (and the message printed) when the back end refuses it.
pool_t *pool_make(int slot, u32 flags, u64 mem, u64 size, u64 game_mem, u64 span, const char *what);
// Fills a texture record (2-D unless layers > 1, then a 2-D array) at pool offset off.
tex_t *tex_make(int slot, const pool_t *pool, u64 off, i32 format, u32 w, u32 h, u32 layers, u32 levels, u32 flags,
                u64 serial);
u32 float_bits(float f);

// One op stream, BEGIN first; end() appends END and gives the handle.
class Stream {
 public:
  Stream() { put(OP_BEGIN, nullptr, 0); }
  template <class P>
  void op(u32 code, const P &payload) {
    put(code, &payload, sizeof payload);
  }
  u64 end() {
    put(OP_END, nullptr, 0);
    return (u64)(uintptr_t)words_.data();
  }

 private:
  void put(u32 code, const void *payload, size_t n);
  std::vector<u64> words_;
};

// Submits one stream, waits up to 5 s and tells the back end the CPU saw the fence; 0 on a
// time-out (the caller prints its own message).
int submit_wait(Stream &s);

// A whole-level region.
inline QGXcopyRegion region(u32 w, u32 h, u32 d = 1) { return QGXcopyRegion{0, 0, 0, (i32)w, (i32)h, (i32)d}; }

// The parts. Each returns 0 when it passed (or was skipped), else 1 after its failure line.
int part_c0(void);
int part_history(void);
int part_sync(void);
// Sets *w and *h to the captured size.
int part_present(int *w, int *h);
int part_clears(void);
int part_xfer(void);
int part_pitch(void);
int part_zero(void);
int part_sparse(void);
int part_qgxx(void);
int part_rtstats(void);
// *ran 0 when the memory code keeps no mirrors (the part is skipped).
int part_mirror(int *ran);

}  // namespace vkexec_probe
