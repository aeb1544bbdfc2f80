// Inside the support bank and buffer descriptors: the device limits, the recorded uniform
// updates of the current command buffer, the bank layout, and the test seams.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/exec_draw_int.h"

struct VkMemSpan;

// The device's buffer range limits (LIM).
struct DrawLim {
  u64 ubo_max, ubo_align, sbo_max, sbo_align;
};
extern DrawLim LIM;
// LIM, loaded when still empty.
const DrawLim &lim(void);

// The uniform updates recorded into the current command buffer: a ring of the last 4096.
constexpr u32 UPD_N = 4096;
struct DrawUpdEnt {
  u64 lo, hi;
  const u8 *data;
};
struct DrawUPD {
  u64 fence;
  u32 n;
  DrawUpdEnt u[UPD_N];
};
// This thread's list (made on first use).
DrawUPD *dtl_upd(void);

// Support bank layout.
constexpr u32 C0_BYTES = 2048;
constexpr u32 C0_MAX_POINT = 1552;     // float 2047.0
constexpr u32 C0_BASE_INSTANCE = 1604;  // u32
constexpr u32 C0_CS_UBO = 528;         // compute uniform buffers without a resource table
// First byte of the stage's storage-buffer entries, -1 for stages without any; *n their number.
int c0_ssbo_base(int stage, int *n = nullptr);
// Support buffer layout.
constexpr u32 SUP_BYTES = 1408;
void support_fill(u8 *b, float width, float height, float point_size);
void support_in(const VkExec *ex, float in[3]);

// Which binding of the stage's tables a storage resource's handle names: the index into ssbo[st]
// (or, *ubo set, into ubo[5]); -1 when not replayed.
int ssbo_slot(const GfxShaderRes *r, int st, int *ubo);
// The zero-buffer descriptor of range max.
VkDescriptorBufferInfo zero_info(u64 max);
// vk_mem_resolve, or the test seam when set.
int buf_resolve(u64 addr, u64 size, VkMemSpan *out);
// vk_usnap_find and vk_usnap_peek, or the test seams when set.
bool buf_usnap_find(u64 addr, u64 size, u64 align, VkDescriptorBufferInfo *out);
const void *buf_usnap_peek(u64 addr, u64 size, u64 align);

// Tests: replace the memory code's resolve and the zero buffer (the image-view folder owns it).
extern int (*buf_test_resolve)(u64 addr, u64 size, VkMemSpan *out);
extern VkBuffer (*buf_test_zero)(void);
// Tests: replace the uniform snapshot's lookups.
extern bool (*buf_test_usnap_find)(u64 addr, u64 size, u64 align, VkDescriptorBufferInfo *out);
extern const void *(*buf_test_usnap_peek)(u64 addr, u64 size, u64 align);

// ubo_ptr's counters.
struct UptrStats {
  u64 n, snap, diff, fdiff, frame, lines;
};
void uptr_stats(UptrStats *s);
// This thread's DrawB (made on first use when the draw path has not made it yet).
DrawB *buf_b(void);
// The push-constant bank of stage table st (whatever the knob says).
VkDescriptorBufferInfo c24_info(VkExec *ex, int st);
// The bank entry of a stage table: 0 vertex, 1 fragment, 2 any other.
int bank_class(int st);
