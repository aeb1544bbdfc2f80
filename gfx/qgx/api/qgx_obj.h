// The op-record stream that command buffers record and back ends replay: the record header, the
// 52 op codes and the payload of every op, field by field.
//
// The stream lives in host memory in the host's byte order (little-endian). Addresses in payloads
// are guest addresses, which are host addresses as well; texture pointers point at pinned copies
// of texture records, never at the game's own objects, so a recording outlives them.
//
// Layout rules every writer and reader relies on (checked below with static_asserts):
// - a record is an op_hdr followed directly by its payload; `size` covers both and is at least 8
//   and a multiple of 8; the next record starts `size` bytes further on;
// - payload fields are naturally aligned; gaps left by that (a 64-bit field after an odd number of
//   32-bit fields, a pointer after bytes) and the padding behind the payload are zero, because a
//   writer zeroes the whole record before it fills the fields (qgx_op_put in qgx_api.h).
#pragma once

#include <cstddef>

#include "gfx/qgx/tex/qgx_tex.h"
#include "platform/plat_types.h"

// Op codes. JUMP and CALL are reserved: no writer produces them and a finished recording holding
// one is rejected. QUEUE appears only in queue-order streams.
enum : u32 {
  OP_END = 0,
  OP_JUMP = 1,
  OP_BEGIN = 2,
  OP_CALL = 3,
  OP_SIGNAL_EVENT = 4,
  OP_REPORT_COUNTER = 5,
  OP_COPY_B2B = 6,
  OP_UPDATE_UB = 7,
  OP_SET_RT = 8,
  OP_CLEAR_COLOR = 9,
  OP_CLEAR_DS = 10,
  OP_VIEWPORTS = 11,
  OP_SCISSOR = 12,
  OP_DEPTH_RANGE = 13,
  OP_BIND_PROGRAM = 14,
  OP_BIND_STATE = 15,
  OP_BIND_VATTR = 16,
  OP_BIND_VSTREAM = 17,
  OP_BIND_VBUF = 18,
  OP_BIND_UBO = 19,
  OP_BIND_SSBO = 20,
  OP_BIND_TEX = 21,
  OP_BIND_SAMP = 22,
  OP_STENCIL = 23,
  OP_POLY_OFFSET = 24,
  OP_DRAW = 25,
  OP_DRAW_IDX = 26,
  OP_DISPATCH = 27,
  OP_BARRIER = 28,
  OP_SET_TEX_POOL = 29,
  OP_SET_SAMP_POOL = 30,
  OP_COPY_B2T = 31,
  OP_COPY_STRIDE = 32,
  OP_BLEND_COLOR = 33,
  OP_COPY_T2B = 34,
  OP_BIND_IMG = 35,
  OP_COPY_T2T = 36,
  OP_RESET_COUNTER = 37,
  OP_CLEAR_TEX = 38,
  OP_DEPTH_CLAMP = 39,
  OP_RENDER_ENABLE = 40,
  OP_RASTER_DISCARD = 41,
  OP_RENDER_COND = 42,
  OP_PRIM_RESTART = 43,
  OP_DRAW_IDX_IND = 44,
  OP_DISPATCH_IND = 45,
  OP_CLEAR_BUF = 46,
  OP_DRAW_MESH = 47,
  OP_ALPHA_REF = 48,
  OP_WAIT_EVENT = 49,
  OP_QUEUE = 50,
  OP_PUSH_CONST = 51,
  OP_COUNT_ = 52,  // number of op codes; every valid op is below it
};

// Header of every record.
struct op_hdr {
  u32 op;    // op code, below OP_COUNT_
  u32 size;  // bytes of the whole record, this header included; >= 8, a multiple of 8
};
static_assert(sizeof(op_hdr) == 8);

// The bytes of push-constant space a PUSH_CONST record may address.
constexpr int QGX_C24_BYTES = 256;
// The largest data block of one UPDATE_UB record (16 MiB).
constexpr u64 QGX_UPDATE_UB_MAX = 0x1000000;

// ---- Records shared with the API objects, as the payloads hold them ----

// The texture record; payloads only point at pinned copies of it.
struct tex_t;

// A texture view: exactly the game's 16-byte view object. A field is meaningful only when its
// set bit in `flags` is 1; a view with flags 0 views the whole texture as it is.
struct view_t {
  u8 flags;       // bit 0 levels, 1 layers, 2 format, 3 target, 4 swizzle, 5 depth-stencil mode;
                  // bits 6-7 the depth-stencil mode (0 depth, 1 stencil)
  u8 base_level;  // first mip level
  u8 nlevels;     // level count
  u8 target;      // target to view the texture as
  u16 min_layer;  // first layer
  u16 nlayers;    // layer count
  u16 format;     // format to view the texture as
  u8 swz[4];      // component selectors r, g, b, a (0 to 5)
  u8 pad1[2];     // zero
};
static_assert(sizeof(view_t) == 16 && alignof(view_t) == 2);
static_assert(offsetof(view_t, min_layer) == 4 && offsetof(view_t, format) == 8 && offsetof(view_t, swz) == 10);

// One vertex stream's state.
struct vs_st {
  u32 stride;   // bytes between vertices
  u32 divisor;  // instance divisor; 0 per vertex
};
static_assert(sizeof(vs_st) == 8);

// The API's buffer range.
struct QGXbufferRange {
  u64 address;
  u64 size;
};
static_assert(sizeof(QGXbufferRange) == 16);

// The API's copy region.
struct QGXcopyRegion {
  i32 xoffset, yoffset, zoffset;
  i32 width, height, depth;
};
static_assert(sizeof(QGXcopyRegion) == 24);

// ---- Memory pools ----

// Pool flags (the console API's values).
enum : u32 {
  QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS = 0x1,
  QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED = 0x2,
  QGX_MEMORY_POOL_FLAGS_CPU_CACHED = 0x4,
  QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS = 0x8,
  QGX_MEMORY_POOL_FLAGS_PHYSICAL = 0x100,
  QGX_MEMORY_POOL_FLAGS_VIRTUAL = 0x200,
};

// The GPU address window [QGX_GPU_WINDOW_LO, QGX_GPU_WINDOW_HI): no guest or host memory lies
// there; an address in it names GPU-only storage that the CPU never touches.
constexpr u64 QGX_GPU_WINDOW_LO = 0x8000000000ull;
constexpr u64 QGX_GPU_WINDOW_HI = 0x9000000000ull;

// "POOL" read as a little-endian u32.
constexpr u32 QGX_POOL_MAGIC = 0x4C4F4F50u;

// The front end's record inside the game's 256-byte memory pool object.
struct pool_t {
  u32 magic;     // QGX_POOL_MAGIC while initialised, 0 after Finalize
  u32 flags;     // QGX_MEMORY_POOL_FLAGS_*
  u64 mem;       // the storage as the rest of the system sees it: the game's storage, the
                 // runtime's own memory or a GPU-window address
  u64 size;      // bytes
  u64 game_mem;  // the storage the game passed, 0 for none
  u64 host;      // 0; for the back end's use
  u64 span;      // bytes reserved in the GPU window, 0 when none
};
static_assert(sizeof(pool_t) <= 256, "pool_t must fit the game's QGXmemoryPool object");
static_assert(offsetof(pool_t, flags) == 4 && offsetof(pool_t, mem) == 8 && offsetof(pool_t, span) == 40);

// The game's builder of a memory pool (a 64-byte object); the front end reads it as it is.
struct pool_builder_t {
  u64 dev;    // the device object
  u64 mem;    // the storage, 0 for none
  u64 size;   // bytes
  u32 flags;  // QGX_MEMORY_POOL_FLAGS_*
  u32 pad_;
};
static_assert(sizeof(pool_builder_t) <= 64, "pool_builder_t must fit the game's QGXmemoryPoolBuilder object");
static_assert(offsetof(pool_builder_t, mem) == 8 && offsetof(pool_builder_t, size) == 16 && offsetof(pool_builder_t, flags) == 24);

// ---- Device ----

// "DEV" read as a little-endian u32.
constexpr u32 QGX_DEV_MAGIC = 0x00564544u;

// Depth modes.
enum : u32 {
  QGX_DEPTH_MODE_NEAR_IS_MINUS_W = 0,
  QGX_DEPTH_MODE_NEAR_IS_ZERO = 1,
};

// The front end's record inside the game's 12288-byte device object.
struct dev_t_ {
  u32 magic;       // QGX_DEV_MAGIC while initialised, 0 after Finalize
  u32 flags;       // from the builder
  u32 origin;      // window-origin mode
  u32 depth_mode;  // QGX_DEPTH_MODE_*
  u64 dbg_cb;      // guest address of the debug callback, 0 when disabled; never called
  u64 dbg_data;    // guest address passed with it
};
static_assert(sizeof(dev_t_) <= 12288, "dev_t_ must fit the game's QGXdevice object");
static_assert(offsetof(dev_t_, depth_mode) == 12 && offsetof(dev_t_, dbg_cb) == 16 && offsetof(dev_t_, dbg_data) == 24);

// The game's device builder (a 64-byte object).
struct dev_builder_t {
  u32 flags;
};
static_assert(sizeof(dev_builder_t) <= 64, "dev_builder_t must fit the game's QGXdeviceBuilder object");

// ---- Command buffers: cmd_t ----

// "CMDB" read as a little-endian u32.
constexpr u32 QGX_CMD_MAGIC = 0x42444D43u;

// The front end's record inside the game's 160-byte command buffer object. The command buffer
// holds no console commands: records go to a host buffer [seg, end) that grows as needed and
// holds only the recording in progress. Used by one guest thread at a time; no lock.
struct cmd_t {
  u32 magic;        // QGX_CMD_MAGIC while initialised, 0 after Finalize
  u32 recording;    // 1 between BeginRecording and EndRecording
  u8 *cur;          // next free byte of the host buffer
  u64 guest_flags;  // stays 0
  u8 *end;          // end of the host buffer
  u64 inline_cur;   // all ones: where the console keeps the free range of command memory that
  u64 inline_end;   // the game's own code fills; empty, so every command reaches the entries
  u64 cb;           // the game's memory callback, 0 for none
  u64 cb_data;      // its data argument
  u64 dev;          // the device given to Initialize
  u8 *seg;          // start of the host buffer (heap), null until the first record
  u64 ctl;          // start of the control memory last added
  u64 ctl_size;     // its bytes
  u64 game_size;    // bytes of the command memory last added
  u64 cmd_used;     // host stream bytes appended since the command memory was added
  u64 ctl_used;     // control bytes consumed since then (64 per finished recording)
  u64 hw_used;      // the console's byte count since the command memory was added
  u64 last_rec;     // console bytes counted for the last record appended
};
static_assert(sizeof(cmd_t) <= 160, "cmd_t must fit the game's QGXcommandBuffer object");
static_assert(offsetof(cmd_t, inline_cur) == 32 && offsetof(cmd_t, inline_end) == 40,
              "the game's own code reads the free command range at offsets 32 and 40");

// ---- Buffers ----

// "BUF" read as a little-endian u32.
constexpr u32 QGX_BUF_MAGIC = 0x00465542u;

// The front end's record inside the game's 48-byte buffer object.
struct buf_t {
  u32 magic;  // QGX_BUF_MAGIC while initialised, 0 after Finalize
  u32 pad_;
  pool_t *pool;  // the pool's record
  i64 off;       // offset in the pool
  u64 size;      // bytes
};
static_assert(sizeof(buf_t) <= 48, "buf_t must fit the game's QGXbuffer object");
static_assert(offsetof(buf_t, pool) == 8 && offsetof(buf_t, off) == 16 && offsetof(buf_t, size) == 24);

// The game's buffer builder (a 64-byte object).
struct buf_builder_t {
  u64 dev;       // the device object
  pool_t *pool;  // the pool object, whose start is its record
  i64 off;
  u64 size;
};
static_assert(sizeof(buf_builder_t) <= 64, "buf_builder_t must fit the game's QGXbufferBuilder object");
static_assert(offsetof(buf_builder_t, pool) == 8 && offsetof(buf_builder_t, off) == 16 && offsetof(buf_builder_t, size) == 24);

// One MapVirtual request, exactly as the game passes it.
struct qgx_mapping_t {
  u64 physical_pool;    // address of a physical pool object, 0 to unmap
  i64 physical_offset;
  i64 virtual_offset;
  u64 size;
  i32 storage_class;
  u32 padding;
};
static_assert(sizeof(qgx_mapping_t) == 40);

// ---- Syncs, events and queues (SYNC, EVNT, QUEU and the event and queue builders) ----

// "SYNC", "EVNT" and "QUEU" read as little-endian u32.
constexpr u32 QGX_SYNC_MAGIC = 0x434E5953u;
constexpr u32 QGX_EVENT_MAGIC = 0x544E5645u;
constexpr u32 QGX_QUEUE_MAGIC = 0x55455551u;

// Values of sync_t::fenced.
enum : u32 {
  QGX_SYNC_UNFENCED = 0,
  QGX_SYNC_FENCED = 1,    // QueueFenceSync: fence is the latest fence at that time
  QGX_SYNC_ACQUIRED = 3,  // the window's texture acquire: fence 0, done at once
};

// The front end's record inside the game's 64-byte sync object.
struct sync_t {
  u32 magic;   // QGX_SYNC_MAGIC while initialised, 0 after Finalize
  u32 fenced;  // QGX_SYNC_*
  u64 fence;   // the fence to wait for; meaningful once fenced
};
static_assert(sizeof(sync_t) <= 64, "sync_t must fit the game's QGXsync object");
static_assert(offsetof(sync_t, fenced) == 4 && offsetof(sync_t, fence) == 8);

// The front end's record inside the game's 64-byte event object.
struct ev_t {
  u32 magic;  // QGX_EVENT_MAGIC while initialised, 0 after Finalize
  u32 pad_;
  u32 *val;  // the event's 32-bit word: the pool's storage + offset
};
static_assert(sizeof(ev_t) <= 64, "ev_t must fit the game's QGXevent object");
static_assert(offsetof(ev_t, val) == 8);

// The game's event builder (a 32-byte object).
struct ev_builder_t {
  pool_t *pool;  // the pool object, whose start is its record
  i64 off;       // offset of the event word in the pool
};
static_assert(sizeof(ev_builder_t) <= 32, "ev_builder_t must fit the game's QGXeventBuilder object");
static_assert(offsetof(ev_builder_t, off) == 8);

// The front end's record inside the game's 8192-byte queue object.
struct queue_t {
  u32 magic;  // QGX_QUEUE_MAGIC while initialised, 0 after Finalize
  u32 pad_;
  u64 dev;      // the device object
  u64 submits;  // submits so far on this queue
};
static_assert(sizeof(queue_t) <= 8192, "queue_t must fit the game's QGXqueue object");
static_assert(offsetof(queue_t, dev) == 8 && offsetof(queue_t, submits) == 16);

// The game's queue builder (a 64-byte object).
struct queue_builder_t {
  u64 dev;  // the device object
  u32 flags;
  u32 pad_;
  u64 cmd_sz;   // command memory bytes
  u64 comp_sz;  // compute memory bytes
  u64 ctl_sz;   // control memory bytes
  u64 flush;    // command flush threshold
  u64 mem;      // queue memory given by the game, 0 for none
  u64 mem_sz;
};
static_assert(sizeof(queue_builder_t) <= 64, "queue_builder_t must fit the game's QGXqueueBuilder object");
static_assert(offsetof(queue_builder_t, flags) == 8 && offsetof(queue_builder_t, cmd_sz) == 16 &&
              offsetof(queue_builder_t, flush) == 40 && offsetof(queue_builder_t, mem_sz) == 56);

// ---- Payloads, named after their ops ----
// "address" fields are u64 guest addresses; texture pointers are host pointers to pinned copies.

// JUMP, CALL (reserved).
struct p_jump {
  u64 target;  // the record to continue at (JUMP) or the stream to walk (CALL)
};

// SIGNAL_EVENT.
struct p_signal_event {
  u32 *val;   // the event's 32-bit word
  u32 mode;   // 0 write the value, 1 add it
  u32 value;
};

// WAIT_EVENT: met when the word equals `value` (mode 0) or when the word minus `value`, as a
// signed 32-bit difference, is not negative (mode 1).
struct p_wait_event {
  u32 *val;
  u32 mode;
  u32 value;
};

// REPORT_COUNTER: writes a 16-byte report {u64 value, u64 timestamp} at `addr`.
struct p_report_counter {
  u64 type;  // 0 timestamp, 1 samples passed, 2 to 16 the other statistics counters
  u64 addr;
};

// RESET_COUNTER.
struct p_reset_counter {
  u64 type;
};

// COPY_B2B.
struct p_copy_b2b {
  u64 src;
  u64 dst;
  u64 size;
};

// UPDATE_UB: followed by `size` data bytes (at most QGX_UPDATE_UB_MAX).
struct p_update_ub {
  u64 dst;   // the buffer's address plus the update offset
  u64 size;  // data bytes
  u8 data[];
};

// SET_RT: entries at and above `n` are zero.
struct p_set_rt {
  i32 n;                 // colour targets, 0 to 8
  tex_t *color[8];       // null where absent
  view_t cview[8];
  u8 has_cview[8];       // 1 where the game passed a view
  tex_t *depth;          // or null
  view_t dview;
  u8 has_dview;
};

// CLEAR_COLOR.
struct p_clear_color {
  i32 index;    // colour target
  i32 mask;     // channel mask
  u32 rgba[4];  // float bits (ClearColor) or the integers (ClearColori); the target's format decides
};

// CLEAR_DS.
struct p_clear_ds {
  float depth;
  i32 depth_mask;  // 0 or 1
  i32 stencil;
  i32 stencil_mask;
};

// VIEWPORTS: row k (k < n) is viewport first + k; the rows from n on are zero.
struct p_viewports {
  i32 first;
  i32 n;           // first + n <= 16
  float v[16][6];  // x, y, width, height and two zeros
};

// SCISSOR: one scissor for all viewports.
struct p_scissor {
  i32 x, y, w, h;
};

// DEPTH_RANGE.
struct p_depth_range {
  float n;  // near
  float f;  // far
};

// DEPTH_CLAMP, RENDER_ENABLE, RASTER_DISCARD.
struct p_flag {
  i32 value;  // 0 or 1
};

// RENDER_COND.
struct p_render_cond {
  i32 mode;  // 0 or 1, as the game passed it
  i32 pad;   // 0
  u64 addr;  // the counter that decides
};

// PRIM_RESTART.
struct p_prim_restart {
  i32 enable;  // 0 or 1
  u32 index;   // restart index
};

// BIND_PROGRAM.
struct p_bind_program {
  u64 prog;    // the game's program object
  i32 stages;  // stage bits
};

// BIND_STATE: `bytes` holds the bound state record from its start, the rest zero.
struct p_bind_state {
  i32 kind;      // 0 blend, 1 colour, 2 channel mask, 3 multisample, 4 polygon, 5 depth-stencil,
                 // 6 point size (a float)
  u8 bytes[24];
};

// BIND_VATTR: a record holds only the first n words of `st`.
struct p_bind_vattr {
  i32 first;    // always 0
  i32 n;        // 0 to 16
  u32 st[16];   // vertex attribute state words
};

// BIND_VSTREAM: a record holds only the first n entries of `st`.
struct p_bind_vstream {
  i32 first;  // always 0
  i32 n;      // 0 to 16
  vs_st st[16];
};

// BIND_VBUF: a record holds only the first n entries of `r`.
struct p_bind_vbuf {
  i32 first;
  i32 n;  // first + n <= 16
  QGXbufferRange r[16];
};

// BIND_UBO, BIND_SSBO: one record per bound buffer.
struct p_bind_buf {
  i32 stage;  // shader stage
  i32 index;  // binding slot
  u64 addr;
  u64 size;
};

// BIND_TEX, BIND_SAMP, BIND_IMG: a record holds only the first n entries of `h`.
struct p_bind_handles {
  i32 stage;
  i32 first;  // first slot
  i32 n;      // 1 to 32
  i32 pad_;   // 0
  u64 src;    // the game's handle array of a deferred bind, read again at every submit; 0 if immediate
  u64 h[32];  // the handles as passed at record time
};

// STENCIL: `which` names the one value the record sets; the two other value fields are 0.
struct p_stencil {
  i32 face;  // face bits
  i32 value_mask;
  i32 mask;
  i32 ref;
  i32 which;  // 0 value mask, 1 write mask, 2 reference
};

// POLY_OFFSET.
struct p_poly_offset {
  float factor, units, clamp;
};

// DRAW.
struct p_draw {
  i32 prim;
  i32 first;
  i32 count;
  i32 base_instance;
  i32 instances;  // 1 for DrawArrays
};

// DRAW_IDX.
struct p_draw_idx {
  i32 prim;
  i32 itype;  // index type
  i32 count;
  i32 base_vertex;
  i32 base_instance;
  i32 instances;
  u64 ibuf;  // index data
};

// DRAW_IDX_IND: the indexed and array indirect forms, with and without a draw count.
struct p_draw_idx_ind {
  i32 prim;
  i32 itype;    // index type, -1 for the array forms
  u64 ibuf;     // index data, 0 for the array forms
  u64 ind;      // indirect arguments
  u64 count;    // draw count of the multi-draw-count forms, else 0
  i32 max;      // maximum draw count, 0 for the single forms
  i32 stride;   // between argument records, 0 for the single forms
  u32 snap[5];  // the indirect arguments copied at submit (4 words array, 5 indexed)
  i32 snapped;  // 1 once `snap` holds a copy
};

// DISPATCH.
struct p_dispatch {
  i32 x, y, z;  // group counts
  u64 caller;   // guest return address (x30) of the dispatch call
};

// DISPATCH_IND.
struct p_dispatch_ind {
  u64 ind;     // group counts
  u64 caller;  // as in p_dispatch
};

// BARRIER.
struct p_barrier {
  i32 bits;  // barrier bits as passed
  i32 pad;   // 0
};

// SET_TEX_POOL, SET_SAMP_POOL.
struct p_set_pool {
  u64 pool;  // the game's texture or sampler pool object
};

// COPY_B2T, COPY_T2B.
struct p_copy_b2t {
  u64 src;     // the buffer side: source of COPY_B2T, destination of COPY_T2B
  tex_t *tex;
  view_t view;
  u8 has_view;
  QGXcopyRegion r;
  i32 flags;  // copy flags
};

// COPY_STRIDE.
struct p_copy_stride {
  i64 stride;  // row stride of the buffer side of later copies
};

// BLEND_COLOR.
struct p_blend_color {
  float rgba[4];
};

// COPY_T2T: Downsample records both whole level-0 regions, no views and flags 1.
struct p_copy_t2t {
  tex_t *src;
  tex_t *dst;
  view_t sv;
  view_t dv;
  u8 has_sv;
  u8 has_dv;
  QGXcopyRegion sr;
  QGXcopyRegion dr;
  i32 flags;
};

// CLEAR_TEX.
struct p_clear_tex {
  tex_t *tex;
  view_t view;
  u8 has_view;
  u8 is_uint;  // 0 ClearTexture (floats in c), 1 ClearTextureui / ClearTexturei
  QGXcopyRegion r;
  i32 mask;  // channel mask
  u8 c[16];  // four floats or four uint32 by is_uint
};

// CLEAR_BUF (also ReportValue: 4 bytes at its address).
struct p_clear_buf {
  u64 addr;
  u64 size;
  u32 value;  // fill word
  u32 pad;    // 0
};

// DRAW_MESH.
struct p_draw_mesh {
  i32 first;  // first task group
  i32 count;  // above 0
};

// ALPHA_REF.
struct p_alpha_ref {
  float ref;
  u32 pad;  // 0
};

// QUEUE: the game's queue object whose work follows, up to the next QUEUE record.
struct p_queue {
  u64 id;
};

// PUSH_CONST: followed by `size` data bytes.
struct p_push_const {
  i32 stage;   // the graphics stage's low three bits, or 5 for compute
  i32 offset;  // below QGX_C24_BYTES
  i32 size;    // at most QGX_C24_BYTES - offset
  i32 pad_;    // 0
  u8 data[];
};

// ---- Layout checks: the sizes and offsets that back ends and captures rely on ----

static_assert(sizeof(p_jump) == 8);
static_assert(sizeof(p_signal_event) == 16 && offsetof(p_signal_event, mode) == 8 && offsetof(p_signal_event, value) == 12);
static_assert(sizeof(p_wait_event) == 16 && offsetof(p_wait_event, mode) == 8 && offsetof(p_wait_event, value) == 12);
static_assert(sizeof(p_report_counter) == 16 && offsetof(p_report_counter, addr) == 8);
static_assert(sizeof(p_reset_counter) == 8);
static_assert(sizeof(p_copy_b2b) == 24 && offsetof(p_copy_b2b, size) == 16);
static_assert(sizeof(p_update_ub) == 16 && offsetof(p_update_ub, data) == 16);
static_assert(sizeof(p_set_rt) == 240 && offsetof(p_set_rt, color) == 8 && offsetof(p_set_rt, cview) == 72 &&
              offsetof(p_set_rt, has_cview) == 200 && offsetof(p_set_rt, depth) == 208 &&
              offsetof(p_set_rt, dview) == 216 && offsetof(p_set_rt, has_dview) == 232);
static_assert(sizeof(p_clear_color) == 24 && offsetof(p_clear_color, rgba) == 8);
static_assert(sizeof(p_clear_ds) == 16 && offsetof(p_clear_ds, stencil_mask) == 12);
static_assert(sizeof(p_viewports) == 392 && offsetof(p_viewports, v) == 8);
static_assert(sizeof(p_scissor) == 16);
static_assert(sizeof(p_depth_range) == 8);
static_assert(sizeof(p_flag) == 4);
static_assert(sizeof(p_render_cond) == 16 && offsetof(p_render_cond, addr) == 8);
static_assert(sizeof(p_prim_restart) == 8);
static_assert(sizeof(p_bind_program) == 16 && offsetof(p_bind_program, stages) == 8);
static_assert(sizeof(p_bind_state) == 28 && offsetof(p_bind_state, bytes) == 4);
static_assert(sizeof(p_bind_vattr) == 72 && offsetof(p_bind_vattr, st) == 8);
static_assert(sizeof(p_bind_vstream) == 136 && offsetof(p_bind_vstream, st) == 8);
static_assert(sizeof(p_bind_vbuf) == 264 && offsetof(p_bind_vbuf, r) == 8);
static_assert(sizeof(p_bind_buf) == 24 && offsetof(p_bind_buf, addr) == 8 && offsetof(p_bind_buf, size) == 16);
static_assert(sizeof(p_bind_handles) == 280 && offsetof(p_bind_handles, pad_) == 12 && offsetof(p_bind_handles, src) == 16 &&
              offsetof(p_bind_handles, h) == 24);
static_assert(sizeof(p_stencil) == 20 && offsetof(p_stencil, which) == 16);
static_assert(sizeof(p_poly_offset) == 12);
static_assert(sizeof(p_draw) == 20 && offsetof(p_draw, instances) == 16);
static_assert(sizeof(p_draw_idx) == 32 && offsetof(p_draw_idx, instances) == 20 && offsetof(p_draw_idx, ibuf) == 24);
static_assert(sizeof(p_draw_idx_ind) == 64 && offsetof(p_draw_idx_ind, ibuf) == 8 && offsetof(p_draw_idx_ind, ind) == 16 &&
              offsetof(p_draw_idx_ind, count) == 24 && offsetof(p_draw_idx_ind, max) == 32 &&
              offsetof(p_draw_idx_ind, stride) == 36 && offsetof(p_draw_idx_ind, snap) == 40 &&
              offsetof(p_draw_idx_ind, snapped) == 60);
static_assert(sizeof(p_dispatch) == 24 && offsetof(p_dispatch, caller) == 16);
static_assert(sizeof(p_dispatch_ind) == 16 && offsetof(p_dispatch_ind, caller) == 8);
static_assert(sizeof(p_barrier) == 8);
static_assert(sizeof(p_set_pool) == 8);
static_assert(sizeof(p_copy_b2t) == 64 && offsetof(p_copy_b2t, tex) == 8 && offsetof(p_copy_b2t, view) == 16 &&
              offsetof(p_copy_b2t, has_view) == 32 && offsetof(p_copy_b2t, r) == 36 && offsetof(p_copy_b2t, flags) == 60);
static_assert(sizeof(p_copy_stride) == 8);
static_assert(sizeof(p_blend_color) == 16);
static_assert(sizeof(p_copy_t2t) == 104 && offsetof(p_copy_t2t, dst) == 8 && offsetof(p_copy_t2t, sv) == 16 &&
              offsetof(p_copy_t2t, dv) == 32 && offsetof(p_copy_t2t, has_sv) == 48 && offsetof(p_copy_t2t, has_dv) == 49 &&
              offsetof(p_copy_t2t, sr) == 52 && offsetof(p_copy_t2t, dr) == 76 && offsetof(p_copy_t2t, flags) == 100);
static_assert(sizeof(p_clear_tex) == 72 && offsetof(p_clear_tex, view) == 8 && offsetof(p_clear_tex, has_view) == 24 &&
              offsetof(p_clear_tex, is_uint) == 25 && offsetof(p_clear_tex, r) == 28 && offsetof(p_clear_tex, mask) == 52 &&
              offsetof(p_clear_tex, c) == 56);
static_assert(sizeof(p_clear_buf) == 24 && offsetof(p_clear_buf, value) == 16);
static_assert(sizeof(p_draw_mesh) == 8);
static_assert(sizeof(p_alpha_ref) == 8);
static_assert(sizeof(p_queue) == 8);
static_assert(sizeof(p_push_const) == 16 && offsetof(p_push_const, data) == 16);

// Copy flags of the copy entries, recorded as the game passed them.
enum : i32 {
  QGX_COPY_FLAGS_NONE = 0,
  QGX_COPY_FLAGS_LINEAR_FILTER_BIT = 1,
  QGX_COPY_FLAGS_ENGINE_2D_BIT = 2,
  QGX_COPY_FLAGS_MIRROR_X_BIT = 4,
  QGX_COPY_FLAGS_MIRROR_Y_BIT = 8,
  QGX_COPY_FLAGS_MIRROR_Z_BIT = 16,
};

// ---- Bind tables: the stages and slots a bind record may name ----
// A replay keeps, per shader stage, a table of vertex buffers, uniform and storage buffers and
// texture, sampler and image handles, indexed by the record's stage and slots as they stand. The
// recording entries refuse every bind outside these tables, so no record in a stream names a
// slot a replay does not have; qgx_bind_in_range is the one test both sides use.
constexpr int QGX_BIND_STAGES = 8;        // shader stages 0 to 7; compute is 5
constexpr int QGX_VBUF_SLOTS = 16;        // vertex buffers (not per stage)
constexpr int QGX_UBO_SLOTS = 18;         // uniform buffers per stage
constexpr int QGX_SSBO_SLOTS = 16;        // storage buffers per stage
constexpr int QGX_TEX_SLOTS = 128;        // texture handles per stage
constexpr int QGX_SAMP_SLOTS = 128;       // separate sampler handles per stage
constexpr int QGX_IMG_SLOTS = 32;         // image handles per stage
constexpr int QGX_BIND_HANDLES_MAX = 32;  // handles in one BIND_TEX, BIND_SAMP or BIND_IMG record

// Slots per stage of the table that op binds into; 0 for an op that binds no stage's slots.
constexpr int qgx_bind_slots(u32 op) {
  switch (op) {
    case OP_BIND_UBO: return QGX_UBO_SLOTS;
    case OP_BIND_SSBO: return QGX_SSBO_SLOTS;
    case OP_BIND_TEX: return QGX_TEX_SLOTS;
    case OP_BIND_SAMP: return QGX_SAMP_SLOTS;
    case OP_BIND_IMG: return QGX_IMG_SLOTS;
    default: return 0;
  }
}

// True when slots [first, first + n) of stage lie in op's table (n from 0; 64-bit sums, so no
// pair of int32 values can wrap around into range).
constexpr bool qgx_bind_in_range(u32 op, i32 stage, i32 first, i32 n) {
  return stage >= 0 && stage < QGX_BIND_STAGES && first >= 0 && n >= 0 &&
         (i64)first + n <= qgx_bind_slots(op);
}
static_assert(qgx_bind_in_range(OP_BIND_UBO, 7, 17, 1) && !qgx_bind_in_range(OP_BIND_UBO, 8, 0, 1) &&
              !qgx_bind_in_range(OP_BIND_SSBO, 0, 16, 1) && !qgx_bind_in_range(OP_BIND_TEX, -1, 0, 1) &&
              !qgx_bind_in_range(OP_BIND_IMG, 0, 0x7FFFFFFF, 32) && !qgx_bind_in_range(OP_DRAW, 0, 0, 1));
static_assert(sizeof(p_bind_handles::h) / sizeof(u64) == QGX_BIND_HANDLES_MAX &&
              sizeof(p_bind_vbuf::r) / sizeof(QGXbufferRange) == QGX_VBUF_SLOTS);

// ---- Samplers, programs and state objects (SMP, PROG, the sampler builder, the state records) ----

// Kind of a sampler's border colour: the bits in samp_par::border are floats, signed or unsigned
// integers as the game gave them, so each kind of getter returns exactly what was set.
enum : u8 { QGX_BORDER_FLOAT = 0, QGX_BORDER_INT = 1, QGX_BORDER_UINT = 2 };

// A sampler's parameters, as sampler_register hands them to the back end.
struct samp_par {
  u8 minf, magf;      // min and mag filter
  u8 ws, wt, wr;      // wrap modes for s, t, r
  u8 cmp_mode;        // depth-compare mode as the game passed it
  u8 cmp_func;        // comparison function
  u8 reduction : 4;   // reduction filter, 0 to 2
  u8 border_kind : 4; // QGX_BORDER_*: how to read `border`
  float lod_min, lod_max, lod_bias;
  float aniso;
  // The border colour r, g, b, a: floats, int32 or uint32 values after `border_kind`.
  union {
    float f[4];
    i32 i[4];
    u32 u[4];
  } border;
  float lod_snap;
};
static_assert(sizeof(samp_par) == 44 && alignof(samp_par) == 4);
static_assert(offsetof(samp_par, lod_min) == 8 && offsetof(samp_par, aniso) == 20 && offsetof(samp_par, border) == 24 &&
              offsetof(samp_par, lod_snap) == 40);

// The start of the game's 96-byte sampler builder.
struct samp_builder_t {
  u64 dev;  // the game's device object
  samp_par p;
};
static_assert(sizeof(samp_builder_t) <= 96 && offsetof(samp_builder_t, p) == 8);

// The game's 48-byte sampler object, filled exactly.
constexpr u32 QGX_SAMPLER_MAGIC = 0x00504D53;  // "SMP\0"
struct samp_t {
  u32 magic;  // QGX_SAMPLER_MAGIC while initialised, else 0
  samp_par p;
};
static_assert(sizeof(samp_t) == 48 && offsetof(samp_t, p) == 4);

// One shader stage as the game describes it.
struct QGXshaderData {
  u64 data;     // guest address of the stage's code buffer
  u64 control;  // pointer to its control section
};
static_assert(sizeof(QGXshaderData) == 16);

// One element of the extended shader-stage array.
struct shader_data_ext {
  u64 data;
  u64 control;
  u64 reserved;  // must be 0
};
static_assert(sizeof(shader_data_ext) == 24);

// The start of the game's 192-byte program object.
constexpr u32 QGX_PROGRAM_MAGIC = 0x474F5250;  // "PROG"
constexpr int QGX_MAX_STAGES = 6;
struct prog_t {
  u32 magic;   // QGX_PROGRAM_MAGIC while initialised, else 0
  u32 nstage;  // 0 to 6
  QGXshaderData sd[QGX_MAX_STAGES];
  // 0 while no shaders are set, else a serial from qgx_new_serial naming this shader set: the back
  // end keys its pipeline caches by it, and program_release drops them before it changes.
  u64 serial;
};
static_assert(sizeof(prog_t) <= 192 && offsetof(prog_t, sd) == 8 && offsetof(prog_t, serial) == 104);

// A bit field of a packed state word: `width` bits from bit `lo` (bit 0 the least significant).
struct qgx_bits {
  u8 lo, width;
};
template <typename W>
constexpr W qgx_bits_mask(qgx_bits f) {
  return (f.width >= sizeof(W) * 8 ? ~W(0) : ((W(1) << f.width) - 1)) << f.lo;
}
template <typename W>
constexpr W qgx_bits_get(W w, qgx_bits f) {
  return (w & qgx_bits_mask<W>(f)) >> f.lo;
}
// w with field f replaced by the low bits of v; every other bit kept.
template <typename W>
constexpr W qgx_bits_put(W w, qgx_bits f, u64 v) {
  return (W)((w & ~qgx_bits_mask<W>(f)) | (((W)v << f.lo) & qgx_bits_mask<W>(f)));
}

// The packed state records. Each is the start of the game's state object; a bind copies exactly
// its bytes into the stream, and the back end decodes the same fields.

// Colour state.
struct color_st {
  u32 w;
  static constexpr qgx_bits blend_en{0, 8};    // bit i: blending on for colour target i
  static constexpr qgx_bits logic_op{8, 4};
  static constexpr qgx_bits alpha_func{12, 4};
  static constexpr u32 kDefault = 0x8300;      // blending off, logic op COPY, alpha test ALWAYS
};
static_assert(sizeof(color_st) == 4);
static_assert(qgx_bits_put<u32>(qgx_bits_put<u32>(0, color_st::logic_op, 3), color_st::alpha_func, 8) ==
              color_st::kDefault);

// Channel mask state: for colour target i, bits 4i to 4i+3 enable red, green, blue, alpha.
struct chmask_st {
  u32 mask;
  static constexpr u32 kDefault = 0xFFFFFFFF;
};
static_assert(sizeof(chmask_st) == 4);

// Blend state (one colour target's blend functions and equations).
struct blend_st {
  u64 w;
  static constexpr qgx_bits target{0, 3};
  static constexpr qgx_bits src_rgb{3, 7};
  static constexpr qgx_bits dst_rgb{10, 7};
  static constexpr qgx_bits src_a{17, 7};
  static constexpr qgx_bits dst_a{24, 7};
  static constexpr qgx_bits eq_rgb{31, 3};
  static constexpr qgx_bits eq_a{34, 3};
  static constexpr u64 kDefault = 0x481040410ull;  // target 0, ONE, ZERO, ONE, ZERO, ADD, ADD
};
static_assert(sizeof(blend_st) == 8);
static_assert(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(
                  qgx_bits_put<u64>(0, blend_st::src_rgb, 2), blend_st::dst_rgb, 1), blend_st::src_a, 2),
                  blend_st::dst_a, 1), blend_st::eq_rgb, 1), blend_st::eq_a, 1) == blend_st::kDefault);

// Polygon state.
struct poly_st {
  u32 w;
  static constexpr qgx_bits cull{0, 2};       // a face
  static constexpr qgx_bits front{2, 1};      // 0 CW, 1 CCW
  static constexpr qgx_bits mode{3, 2};       // point, line, fill
  static constexpr qgx_bits offset_en{5, 3};  // one bit each for point, line and fill offset
  static constexpr u32 kDefault = 0x14;       // cull NONE, front CCW, fill, no offset
};
static_assert(sizeof(poly_st) == 4);
static_assert(qgx_bits_put<u32>(qgx_bits_put<u32>(0, poly_st::front, 1), poly_st::mode, 2) == poly_st::kDefault);

// Depth-stencil state.
struct ds_st {
  u64 w;
  static constexpr qgx_bits dt{0, 1};  // depth test
  static constexpr qgx_bits dw{1, 1};  // depth write
  static constexpr qgx_bits df{2, 4};  // depth function
  static constexpr qgx_bits st{6, 1};  // stencil test
  static constexpr qgx_bits sf_f{7, 4}, sf_b{11, 4};  // stencil functions, front and back
  static constexpr qgx_bits fail_f{15, 4}, zfail_f{19, 4}, zpass_f{23, 4};  // front stencil ops
  static constexpr qgx_bits fail_b{27, 4}, zfail_b{31, 4}, zpass_b{35, 4};  // back stencil ops
  // Depth test off, depth write on, LESS, stencil off, functions ALWAYS, every op KEEP.
  static constexpr u64 kDefault = 0x88888C40Aull;
};
static_assert(sizeof(ds_st) == 8);
static_assert(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(
                  qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(qgx_bits_put<u64>(
                  0, ds_st::dw, 1), ds_st::df, 2), ds_st::sf_f, 8), ds_st::sf_b, 8), ds_st::fail_f, 1),
                  ds_st::zfail_f, 1), ds_st::zpass_f, 1), ds_st::fail_b, 1), ds_st::zfail_b, 1),
                  ds_st::zpass_b, 1) == ds_st::kDefault);

// Vertex attribute state.
struct va_st {
  u32 w;
  static constexpr qgx_bits fmt{0, 8};      // vertex format code
  static constexpr qgx_bits offset{8, 19};  // byte offset
  static constexpr qgx_bits stream{27, 5};  // vertex stream index
  static constexpr u64 kMaxOffset = 0x7FFFF;
};
static_assert(sizeof(va_st) == 4 && va_st::stream.lo + va_st::stream.width == 32 &&
              qgx_bits_mask<u32>(va_st::offset) >> va_st::offset.lo == va_st::kMaxOffset);

// Multisample state: one byte each.
struct ms_st {
  u8 enable;          // 1 by default
  u8 samples;
  u8 a2c;             // alpha to coverage
  u8 a2c_dither;
  u8 raster_samples;  // 0 to 16
  u8 cov_mod;
  u8 cov2color_en;
  u8 cov2color_out;
  u8 sl_en;           // programmable sample locations
  u8 sl_grid;
};
static_assert(sizeof(ms_st) == 10 && offsetof(ms_st, raster_samples) == 4 && offsetof(ms_st, sl_grid) == 9);

// Textures, texture builders and texture/sampler pools.

// The start of the game's 128-byte texture builder.
struct tex_builder_t {
  u64 dev;         // the device object
  qgx_texdesc d;
  u64 pool;        // the memory-pool object holding the storage, 0 when none was set
  i64 off;         // byte offset in that pool
  u8 has_layout;   // 1 when a packaged layout was set
  u8 layout[8];    // the packaged layout as the game passed it
  u64 pkg_data;    // packaged texel data to load at Initialize, 0 for none
};
static_assert(sizeof(tex_builder_t) <= 128 && offsetof(tex_builder_t, d) == 8 &&
              offsetof(tex_builder_t, pool) == 48 && offsetof(tex_builder_t, pkg_data) == 80);

// The texture record; it fills the game's 128-byte texture object exactly.
constexpr u32 QGX_TEX_MAGIC = 0x00584554u;  // "TEX\0"
struct tex_t {
  u32 magic;      // QGX_TEX_MAGIC while live, 0 after Finalize (the other fields stay)
  qgx_texdesc d;
  u8 has_layout;
  u8 layout[8];
  qgx_texlayout L;  // computed from d
  u64 mem;          // storage address (pool storage + off); 0 without storage
  u64 pool;         // the memory-pool object
  i64 off;
  u64 serial;       // names this initialisation; never 0 while live
};
static_assert(sizeof(tex_t) == 128 && offsetof(tex_t, d) == 4 && offsetof(tex_t, has_layout) == 44 &&
              offsetof(tex_t, layout) == 45 && offsetof(tex_t, L) == 56 && offsetof(tex_t, mem) == 96 &&
              offsetof(tex_t, serial) == 120);

// A texture pool or sampler pool object (32 bytes): only where the game placed its descriptors.
struct dpool_t {
  u64 pool;  // the memory-pool object
  i64 off;
  i32 n;     // descriptor count
  u32 zero;
};
static_assert(sizeof(dpool_t) <= 32 && offsetof(dpool_t, n) == 16);

// The view flag byte.
enum : u8 {
  QGX_VIEW_LEVELS = 0x1,
  QGX_VIEW_LAYERS = 0x2,
  QGX_VIEW_FORMAT = 0x4,
  QGX_VIEW_TARGET = 0x8,
  QGX_VIEW_SWIZZLE = 0x10,
  QGX_VIEW_DSMODE = 0x20,
};

// ---- Windows (WIND and the window builder) ----

// "WIND" read as a little-endian u32.
constexpr u32 QGX_WIN_MAGIC = 0x444E4957u;

// The game's window builder (a 64-byte object).
struct win_builder_t {
  u64 dev;      // the device object
  u64 native;    // the native window handle as the game passed it; opaque
  i32 ntex;     // texture count
  i32 interval;  // present interval
  i32 active;   // textures in rotation, 0 = all
  u32 pad_;
  tex_t *tex[4];  // the game's texture objects (each starts with its record)
};
static_assert(sizeof(win_builder_t) <= 64, "win_builder_t must fit the game's QGXwindowBuilder object");
static_assert(offsetof(win_builder_t, ntex) == 16 && offsetof(win_builder_t, tex) == 32);

// The front end's record inside the game's 384-byte window object. Touched only by the game's
// presenting thread.
struct win_t {
  u32 magic;  // QGX_WIN_MAGIC once initialised
  u32 pad_;
  u64 native;
  i32 ntex;      // 2 to 4
  i32 interval;  // frames of 1/60 s per present; 0 or less means one
  i32 next;      // acquire counter
  i32 active;    // textures in rotation, 2 to ntex
  i32 crop[4];   // x, y, width, height; all 0 = no crop
  tex_t *tex[4];
  u64 presents;  // presents so far
  u64 avail[4];  // per texture: clock time (ns) before which its acquire must not return; 0 none
  u64 pace;      // clock time of the latest paced present; 0 before the first
  u64 ticket[4];  // per texture: presents when it was last presented
};
static_assert(sizeof(win_t) <= 384, "win_t must fit the game's QGXwindow object");
static_assert(offsetof(win_t, ntex) == 16 && offsetof(win_t, crop) == 32 && offsetof(win_t, tex) == 48 &&
              offsetof(win_t, presents) == 80 && offsetof(win_t, pace) == 120 && offsetof(win_t, ticket) == 128);

// ---- Native images (NIMG): the record in the game's native image and its builder ----

// "NIMG" read as a little-endian u32.
constexpr u32 QGX_NIMG_MAGIC = 0x474D494Eu;

struct nimage_t {
  u32 magic;   // QGX_NIMG_MAGIC in an initialised native image; 0 in a builder and after Finalize
  u32 format;  // the image's texture format
  u32 perm;    // memory permission; kept, never read
  u32 handle;  // the native handle: width in the upper 16 bits, height in the lower
};
static_assert(sizeof(nimage_t) == 16 && offsetof(nimage_t, handle) == 12,
              "nimage_t fills the 16 bytes the game's builder copies");
