// What the replay's draw path shares between its folders: the state a command buffer holds now,
// the command buffer's own resources, the constant banks, buffer and image descriptors, binding,
// draw preparation and mesh draws as compute. Not for code outside the replay.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/store/gfx_shader.h"

struct VkPipeInfo;
struct VmaAllocation_T;
typedef VmaAllocation_T *VmaAllocation;

// ---- What the command buffer holds now (one per recording thread) ----

// A cached 64 KiB storage window of a uniform binding.
struct CbwEnt {
  u64 addr;       // guest address
  u64 n;          // bytes copied
  u64 usnap_gen;  // snapshot generation the copy was made at; all ones for program constants
  VkBuffer buf;
  u64 off;
  u64 snap_off;
};
constexpr u64 CBW_BYTES = 65536;

// The inputs a support bank was built from; compared as bytes. Members a stage does not use stay 0.
struct C0In {
  p_bind_buf ssbo[16];
  p_bind_buf ubo[16];
  u32 dim[3];
  u32 binst;
  u8 table[5];
  u8 pad_[3];
  u64 tex[128];
  u64 img[32];
  u8 pc[256];
};

// Reset to zero for every new command buffer (vk_exec_draw_new_cb) and every new resource record.
struct DrawB {
  VkPipeline pipe[2];  // graphics, compute
  VkPipeState st;      // whose dynamic part was last recorded
  int st_valid;
  // Vertex-buffer binding: 17 entries each.
  VkBuffer vb[17];
  u64 vo[17], vsz[17], vstr[17];
  int vcls[17];
  const void *vpool[17];
  QGXbufferRange vin[16];
  u32 vin_used;
  u64 vgen;
  int vb_valid;
  // Support buffer and banks; index 0 vertex, 1 fragment, 2 any other stage.
  u8 support[1408];
  float sup_in[3];
  VkBuffer sup_buf;
  u64 sup_off;
  int sup_valid;
  u8 c0[3][2048];
  VkBuffer c0_buf[3];
  u64 c0_off[3];
  int c0_valid[3];
  C0In c0_in[3];
  u8 c24[3][256];
  VkBuffer c24_buf[3];
  u64 c24_off[3];
  int c24_valid[3];
  // Descriptor sets last bound (the binding code owns their meaning).
  VkPipelineLayout ds_layout;
  VkDescriptorSet ds_bound[2];
  u64 ds_last[2];
  VkDescriptorSetLayout ds_last_layout[2];
  int ds_pushed[2];
  int res_valid;
  CbwEnt cbw[128][4];
  u8 cbw_rr[128];
};

// This thread's DrawB (null before vk_exec_draw_thread).
extern thread_local DrawB *dtl_b;
// Written by the draw ops for the support bank: base instance, dispatch size, compute shader.
extern thread_local u32 c0_binst;
extern thread_local u32 c0_dim[3];
extern thread_local GfxShader *c0_cs;
// Raised after BIND_PROGRAM, BIND_UBO, BIND_SSBO, BIND_TEX, BIND_IMG and PUSH_CONST.
extern thread_local u64 bind_gen;

// One-time warnings: "vk: %s (logged once)" the first time a key is used.
enum : int {
  W_PROGRAM = 0,
  W_SHADER = 1,
  W_PIPELINE = 2,
  W_NO_VS = 3,
  W_INDEX = 4,
  W_UB = 5,
  W_BIND = 6,
  W_SSBO_ALIGN = 7,
  W_SSBO_SLOT = 8,
  W_RESTART = 9,
  W_INDIRECT = 10,
  W_LISTED_R32 = 11,
  W_VIEW_RANGE = 12,  // a texture view whose layers leave its image: the dummy of its kind shows
  W_TEXEL_BUF = 13,   // texel-buffer bindings show the zero buffer's view
  W_DYN_OFFSET = 14,  // a uniform offset past 32 bits: its set is written for the draw alone
  W_N_ = 15,
};
void warn_once(int key, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Draw preparation ----

// 1 when the draw may be recorded (pipeline, state, descriptors and vertex buffers bound), 0 when
// skipped. mesh: 0 ordinary, 1 native task/mesh, 2 mesh program drawn as compute.
int prepare_draw_ex(VkExec *ex, int prim, int count, int restart, int mesh);
void vk_exec_draw_thread(void);
void vk_exec_draw_new_cb(void);
void vk_exec_draw_forget(void);
int find_stage(const prog_t *p, int stage, const u8 **ctl, const u8 **code, u32 *len);
// The prepared shader of QGX stage 0, 1, 5, 6 or 7 of the bound program; *present says whether
// the program has that stage.
GfxShader *shader_for(VkExec *ex, int stage, int *present);
// The feedback mask of the draw about to be recorded with fragment shader fs.
u32 feedback_prepare(VkExec *ex, GfxShader *fs);

// ---- Command-buffer resources and fixed state ----

struct CbRes;
// The record of ex->fence on this thread, made (and DrawB zeroed) when the current one belongs to
// another fence.
CbRes *cb_res_new(VkExec *ex);
CbRes *cb_res_of(VkExec *ex);
// size bytes of host-visible memory valid until the command buffer completes.
void *scratch(VkExec *ex, u64 size, VkBuffer *buf, u64 *off);
VkDescriptorSet alloc_set(VkExec *ex, VkDescriptorSetLayout layout);
// The command buffer will write this guest range from the GPU.
void note_written(VkExec *ex, u64 addr, u64 size);
void vk_exec_cb_shutdown(void);
// Records the dirty fixed-function state.
void record_fixed(VkExec *ex);
u32 vk_exec_streams(VkExec *ex, const VkPipeInfo *info);
void bind_vertex_buffers(VkExec *ex, u32 streams);
void feedback_barrier(VkExec *ex);
void feedback_written(VkExec *ex, const VkPipeState *key);

// ---- Support constant bank and uniform pointers ----

void vk_c0_fill(u8 *bank, int stage, const p_bind_buf *ssbo, const p_bind_buf *ubo, const u32 *dispatch,
                u32 base_instance, const u8 *cs_table, const u64 *tex, const u64 *img);
void upd_note(const VkExec *ex, const p_update_ub *u);
void vk_exec_draw_upd_seed(const VkExec *ex, const p_update_ub *const *upd, int n);
u64 ubo_ptr(const VkExec *ex, int st, const GfxShaderRes *r);

// ---- Buffer descriptors ----

void limits_init(void);
VkDescriptorBufferInfo ubo_info(VkExec *ex, int st, int slot, int as_storage);
VkDescriptorBufferInfo support_info(VkExec *ex);
VkDescriptorBufferInfo c0_info(VkExec *ex, int st);
int bind_range(VkExec *ex, u64 addr, u64 size, u64 align, u64 max, int use, int written,
               VkDescriptorBufferInfo *out);
void count_use(int cls, int use, u64 bytes);
// The memory-use counts of one descriptor build, kept so that a draw whose build is skipped counts
// the same memory; volatile_ marks a build that copied guest memory (it cannot stand for a later
// draw). Counted into while bind_census is set (this thread's build is recording).
struct BindCensus {
  struct {
    int cls, use;
    u64 bytes;
  } cnt[12];
  int ncnt, over, volatile_;
};
extern thread_local BindCensus *bind_census;
VkDescriptorBufferInfo ssbo_info(VkExec *ex, int st, const GfxShaderRes *r, int written);
// What the last ubo_info produced, so that a reuse capture knows how to make it again.
enum : int { RUK_STABLE = 0, RUK_UBO = 1, RUK_C0 = 2, RUK_SUP = 3, RUK_CBW = 4, RUK_C24 = 5 };
extern thread_local int ubo_kind;
// A reused draw's buffer descriptor of kind k (RUK_UBO, RUK_C0 or RUK_C24) made again from the
// bound state: 0 when it cannot be (a uniform binding without a size or a snapshot).
int ru_buf_again(VkExec *ex, int k, int st, int slot, u32 binst, VkDescriptorBufferInfo *out);

// ---- Image views and descriptor images ----

void dummies_init(void);
void vk_exec_draw_shutdown(void);
// The zero buffer and its texel view (after dummies_init).
VkBuffer vk_exec_zero_buffer(void);
VkBufferView vk_exec_zero_view(void);
// The caller holds the texture registry's lock.
void tex_info_full(VkExec *ex, const GfxShaderRes *r, u64 h, int storage, int separate, VkDescriptorImageInfo *out,
                   VkImage *image);
void tex_info(VkExec *ex, const GfxShaderRes *r, u64 h, int storage, int separate, VkDescriptorImageInfo *out,
              int *locked);
VkImageView vk_exec_target_view(const VkTexImage *img, VkFormat format, VkImageViewType type, u32 aspect, u32 level,
                                u32 base, u32 layers, int blocks);
void vk_exec_image_gone(VkImage image);
VkImageAspectFlags vk_exec_view_aspect(const VkTexImage *img, const view_t *v, int hv);
int vk_exec_res_numeric(u64 h, const GfxShaderRes *r, int storage);

// ---- Descriptor binding ----

// One descriptor as three 64-bit words (image info, buffer info, or a buffer view in the first).
union VkDescSlot {
  VkDescriptorImageInfo image;
  VkDescriptorBufferInfo buffer;
  VkBufferView texel;
  u64 w[3];
};
static_assert(sizeof(VkDescSlot) == 24);
// Builds and binds the descriptors of one draw or dispatch; raises ex->recorded by one.
void bind_resources(VkExec *ex, const VkPipeInfo *info);
void vk_exec_bind_thread(void);
void vk_exec_bind_shutdown(void);

// ---- Draw and dispatch ops ----

int vk_exec_bind_state(VkExec *ex, u32 op, const void *payload);
void dispatch_barrier(VkExec *ex);
// Binds a compute pipeline unless it is the thread's bound one.
void bind_pipeline(VkExec *ex, VkPipeline pipeline);
void bind_index(VkExec *ex, const void *data, u64 bytes, VkIndexType type);
int restart_for(const VkExec *ex, int prim, int itype);

// ---- Mesh draws as compute ----

int vk_mesh_cs_on(void);
int vk_mesh_cs_alloc(u64 fence, VkDeviceSize size, VkBuffer *buf, VkDeviceSize *off, VkDeviceAddress *addr);
VkPipeline vk_mesh_cs_compact_pipeline(VkPipelineLayout *layout);
// Records one DRAW_MESH through the compute path.
void op_draw_mesh_cs(VkExec *ex, const p_draw_mesh *p);
