// Inside the draw and dispatch ops: the index-list helpers, the size limits and the test seams.
#pragma once

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"

// Largest index list the replay stages in the command buffer's scratch memory (quads and line
// loops as lists, widened byte indices). A draw that would need more is skipped and warned.
constexpr u64 DRAW_INDEX_LIST_MAX = 64ull << 20;

// Index lists of the emulated primitives. The counts are 64-bit: a count near 2^31 times the
// index size must not wrap before it is checked.
inline u64 quad_index_count(i32 count) { return count < 4 ? 0 : (u64)(count / 4) * 6; }
inline u64 loop_index_count(i32 count) { return count < 2 ? 0 : (u64)count + 1; }
// Quads q = 0 .. nquads-1 with v = first + 4q: v, v+1, v+2, v, v+2, v+3.
void quad_indices(u32 first, u64 nquads, u32 *out);
// first .. first + count - 1, then first again.
void loop_indices(u32 first, u64 count, u32 *out);
// Byte indices widened to 16 bits; with restart 255 becomes 0xFFFF.
void widen_bytes(const u8 *in, u64 n, int restart, u16 *out);
// Bytes of indirect arguments a draw reads: stride * (max - 1) + one, in 64 bits.
inline u64 ind_args_bytes(i32 stride, i32 max, u32 one) {
  return max <= 1 ? one : (u64)(u32)stride * (u64)(u32)(max - 1) + one;
}

// Index storage of n bytes in scratch memory, bound as the index buffer with type; the caller
// fills it before the command buffer is submitted. Null (nothing bound, warned once) when n is
// above DRAW_INDEX_LIST_MAX.
void *index_scratch(VkExec *ex, u64 n, VkIndexType type);

// Test seams: a non-null entry replaces the call of another folder (or of the memory layer) that
// the draw ops make, so that their own logic runs on the logging recorder without a device.
struct DrawSeams {
  int (*prepare)(VkExec *ex, int prim, int count, int restart, int mesh);  // prepare_draw_ex
  void *(*scratch)(VkExec *ex, u64 size, VkBuffer *buf, u64 *off);         // scratch
  int (*resolve)(u64 addr, u64 size, VkMemSpan *out);                      // vk_mem_resolve
  void (*barrier)(VkExec *ex);                                             // vk_exec_barrier
  void (*warn)(int key, const char *text);                                 // sees every warning
  PFN_vkCmdDrawMeshTasksEXT draw_mesh;                                     // the device's entry
  // A dispatch's compute shader and pipeline (the command buffer's resources, the dummies and the
  // pipeline lookup); null when there is none.
  GfxShader *(*compute)(VkExec *ex, VkPipeline *pipeline, const VkPipeInfo **info);
};
extern DrawSeams draw_seams;

int draw_prepare(VkExec *ex, int prim, int count, int restart, int mesh);
void *draw_scratch(VkExec *ex, u64 size, VkBuffer *buf, u64 *off);
int draw_resolve(u64 addr, u64 size, VkMemSpan *out);
void draw_barrier(VkExec *ex);
// warn_once, and the seam's warn.
void draw_warn(int key, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The op handlers of the files of this folder.
void op_update_ub(VkExec *ex, const p_update_ub *p);
void op_draw(VkExec *ex, const p_draw *p);
void op_draw_idx(VkExec *ex, const p_draw_idx *p);
void op_draw_idx_ind(VkExec *ex, const p_draw_idx_ind *p);
void op_dispatch(VkExec *ex, const p_dispatch *p);
void op_dispatch_ind(VkExec *ex, const p_dispatch_ind *p);
void op_draw_mesh(VkExec *ex, const p_draw_mesh *p);
int use_snap(const p_draw_idx_ind *p, int indexed);
int lost_on_draw(void);
