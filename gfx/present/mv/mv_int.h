// The motion-vector code's shared records, the steps its files share, and the seams its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/device/vk_mv_view.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "platform/plat_types.h"

// ---- Settings (read once, at the first present) ----

struct MvCfg {
  int debug;      // debug view 0..6
  int flipy, zmode;
  int dlss;       // the upscaler was "dlss" at the first present
  u64 shot_lo, shot_hi, shot_step;  // step 0: no shots
  char shot_dir[512];
};
extern MvCfg g_mvcfg;
extern std::atomic<int> mv_jitter_on;

// "0".."6" gives the view; anything else 0.
int mv_parse_debug(const char *s);
// "a-b:s" with s > 0: 1 and the three values; else 0 (no shots).
int mv_parse_shot(const char *s, u64 *lo, u64 *hi, u64 *step);
// Whether frame f is one of the shots of lo-hi:step.
int mv_shot_due(u64 f, u64 lo, u64 hi, u64 step);
// Reads the settings and decides vk_mv_armed (once; later calls do nothing).
void mv_settings_once(void);

// ---- Camera ----

enum : u32 { MV_CAM_BYTES = 2432, MV_CAM_ROWS = 512 };

struct MvCam {
  u64 frame;  // 0 = none
  float r[128];
  VkImage depth;
  VkFormat dfmt;
  u32 w, h;
  int cut;
};

// Radical inverse of i in base b.
double mv_halton(u32 i, u32 b);
// The view-projection of the block (floats 12..27) applied as rows; helpers read fields by byte.
inline float mv_f(const float *r, u32 byte) { return r[byte / 4]; }
// Largest absolute element difference between cur's previous view-projection and last's view-projection.
float mv_prev_vp_diff(const float *cur, const float *last);
// 1 when the history must be reset going from last (frame lf) to cur (frame f).
int mv_is_cut(const float *cur, u64 f, const float *last, u64 lf);
// Adds this frame's jitter (jx, jy px) into the 512 bytes of a block copy, as the GPU is to see it.
void mv_jitter_patch(float *r, float jx, float jy);

// ---- Object motion ----

enum : u32 { MV_SLOTS = 4, MV_CAPS = 2048, MV_SLOT_VERTS = 0x300000 };

struct MvCap {
  u64 key;    // geometry key in the high 56 bits, occurrence number in the low 8
  u32 first;  // first vertex in the slot's buffer
  u32 count;
  float t[3];
  u8 has_t;
  u64 order;  // where the draw lies in the replay (VkMvView::order)
};

struct MvSlot {
  MvCap caps[MV_CAPS];
  int n;
  u32 used;
  u64 frame;
};

// The geometry key (FNV-1a over ibuf, count, base vertex and vertex buffer 0), low byte clear.
u64 mv_geom_key(u64 ibuf, u64 count, u64 base_vertex, u64 vb0);
// Puts a slot's captures in replay order and renumbers their occurrences from that order, so that
// draws recorded by parallel workers get the numbers a serial replay gives.
void mv_slot_settle(MvSlot *s);
// Pairs each capture of cur with one of prev: out[i] is the index in prev or -1. The number of
// pairings that differ from the in-order candidate goes to *reordered.
void mv_pair(const MvSlot *cur, const MvSlot *prev, int *out, int *reordered);

// The Xfb patch of a vertex shader: a new module (malloc'd, *out_words words) that writes the
// clip-space position into transform-feedback buffer 0 with a 16-byte stride; null when the
// module is malformed or has no Position output.
u32 *mv_xfb_patch(const u32 *words, size_t nwords, size_t *out_words);

// ---- The picture without the HUD ----

struct MvHudPick {
  int take;              // a picture is to be copied
  VkMvTarget src;
  VkImageLayout layout;  // of the source
};

// The ring of pictures before the HUD. Its images are made and released by the recording thread
// that copies into it; ok, w, h, f change under g_mv.ml so that readers stop taking images that
// are about to go.
struct MvRing {
  VkImage img[3];
  void *a[3];  // allocations
  VkImageView v[3];
  u32 w, h;
  VkFormat f;
  int ok;
};
extern MvRing g_ring;
// Records the copy of src into ring image frame mod 3 (the default hud_copy). Commands recorded.
int mv_ring_copy(const VkMvView *v, const VkMvTarget *src, VkImageLayout layout, u64 frame, int after_pass);
void mv_ring_release(void);

// ---- State under the one mutex ----

struct MvState {
  PlatMutex ml;
  MvCam pend GUARDED_BY(ml), last GUARDED_BY(ml), ready GUARDED_BY(ml);
  // jitter bookkeeping
  const void *jit_done GUARDED_BY(ml);
  u64 jit_frame GUARDED_BY(ml);
  u64 jit_patched GUARDED_BY(ml), jit_nocopy GUARDED_BY(ml), jit_cleared GUARDED_BY(ml);
  int diff_lines GUARDED_BY(ml);
  // object motion
  int x_tried GUARDED_BY(ml), x_ok GUARDED_BY(ml);
  MvSlot slot[MV_SLOTS] GUARDED_BY(ml);
  u64 draws GUARDED_BY(ml), captured GUARDED_BY(ml), no_pipe GUARDED_BY(ml);
  // picture without the HUD
  VkMvTarget scene GUARDED_BY(ml);
  u64 scene_frame GUARDED_BY(ml);
  VkImage smaa_target GUARDED_BY(ml);
  u64 smaa_frame GUARDED_BY(ml);
  u64 done_frame GUARDED_BY(ml);
  u64 ring_frame[3] GUARDED_BY(ml);
  u64 copies GUARDED_BY(ml);
};
extern MvState g_mv;

// Decisions at a pass start / end, under ml; the copy itself is recorded after ml is released.
MvHudPick mv_hud_begin_pick(const VkMvView *v) REQUIRES(g_mv.ml);
MvHudPick mv_hud_end_pick(const VkMvView *v) REQUIRES(g_mv.ml);

// Writes the shot of frame (w x h RGBA) with its statistics lines; 0 after a failure, logged.
// stats: the debug pass's seven sums ([0], [1] errors and [3]..[6] lumas x 1000, [2] pixels).
int mv_shot_write(u64 frame, const u8 *rgba, u32 w, u32 h, const u64 *stats, VkFormat last_fmt);

// What the output pass makes for a frame.
struct MvOutImages {
  VkImage mv, bias;
  VkImageView mv_view, bias_view, depth_view;
};
// What the output pass is given for a frame.
struct MvOutArgs {
  const MvCam *cam;
  float m[16];  // the reprojection P C^-1, column by column (m[4c + r] = M[r][c])
  float jd[2];  // this frame's jitter minus the previous frame's
  float has_prev, has_scene;
  VkImageView cur, prev;              // the pictures compared (prev may be null)
  VkImageView scene_cur, scene_prev;  // the pictures before the HUD (scene_prev may be null)
};
void mv_dlss_out_reset(void);
// The capture buffers of the four frame slots (made once); 0 when they cannot be made.
int mv_xfb_buffers(VkBuffer out[MV_SLOTS]);
// Clears the velocity image (general layout) and draws into it every object of frame paired with
// the previous frame's; 0 when the pass cannot run.
int mv_vel_pass(VkCommandBuffer cb, PFN_vkCmdPushDescriptorSetKHR push, VkSampler nearest, u64 frame,
                VkImageView depth_view, VkImageView vel_view, u32 w, u32 h, float near_z, float far_z);
void mv_vel_release(void);

// ---- The transform-feedback re-run ----

// The device functions of transform feedback and the capture buffers, set once by mv_xfb_init
// under g_mv.ml before object motion is turned on, read-only afterwards.
struct MvXfb {
  PFN_vkCmdBindTransformFeedbackBuffersEXT bind;
  PFN_vkCmdBeginTransformFeedbackEXT begin;
  PFN_vkCmdEndTransformFeedbackEXT end;
  VkBuffer buf[MV_SLOTS];
};
extern MvXfb g_xfb;
// The one-time set-up of object motion (the default xfb_ready): 1 when it can run.
int mv_xfb_init(void);
// The copy of vs (with layout lay) writing its clip-space positions into transform-feedback
// buffer 0, for the pass of v; cached per shader, layout and pass formats, a refusal as null.
VkPipeline mv_capture_pipeline(const VkMvView *v, const void *vs, VkPipelineLayout lay, int minus_w);
// Capture pipelines made or refused so far (cache entries).
int mv_capture_npipes(void);
void mv_capture_release(void);
// The re-run of a captured draw into slot's buffer at vertex first (the default xfb_record).
int mv_xfb_record(const VkMvView *v, const VkMvDraw *d, u32 slot, u32 first);
// The output pass on the GPU (the default out_record).
int mv_out_record(VkCommandBuffer cb, const MvOutArgs *a, MvOutImages *out);
void mv_out_release(void);

// ---- The debug view ----

// What the debug view, the output pass and the velocity pass share, made once by the debug
// view's set-up.
struct MvShared {
  PFN_vkCmdPushDescriptorSetKHR push;
  VkSampler nearest, linear;  // both clamp to the edge
};
// The shared objects (running the set-up once); null when any of them is missing.
const MvShared *mv_shared(void);
void mv_debug_release(void);
// What the debug view holds between frames (tests).
struct MvDebugState {
  int tried, ok, have_hist, cur;
  u32 w, h;
  VkImage out, hist[2];
  u64 shot_frame;  // the frame whose shot waits to be written
  int shots;       // the shot buffer exists
};
MvDebugState mv_debug_state(void);

// ---- Seams (tests) ----

struct MvSeams {
  // The uniform snapshot's writable copy of a block and its flush (defaults: the snapshot code).
  void *(*snap_bytes)(u64 addr, u64 size);
  void (*snap_patched)(void *p, u64 size);
  // Whether guest memory holds [addr, addr + size) (default: the memory code's resolve).
  int (*resolves)(u64 addr, u64 size);
  // The GPU side of a capture: records the re-run of the draw into the slot's buffer. Commands
  // recorded; 0 when nothing could be recorded (default: the transform-feedback recorder).
  int (*xfb_record)(const VkMvView *v, const VkMvDraw *d, u32 slot, u32 first);
  // Whether object motion can run (set-up once; default: the transform-feedback set-up).
  int (*xfb_ready)(void);
  // Records the copy of a picture into ring image frame mod 3. Commands recorded, 0 when none.
  int (*hud_copy)(const VkMvView *v, const VkMvTarget *src, VkImageLayout layout, u64 frame, int after_pass);
  // Waits until the present thread has submitted everything it recorded (default: its drain).
  void (*present_idle)(void);
  // The output pass: records the motion vectors and bias of a frame into cb; 1 with the images
  // filled, 0 when it cannot run (default: the GPU pass).
  int (*out_record)(VkCommandBuffer cb, const MvOutArgs *a, MvOutImages *out);
  // Writes a shot's PNG; 1 on success, 0 with the cause in err.
  int (*png_write)(const char *path, const u8 *rgba, u32 w, u32 h, char *err, size_t errsz);
  // The SPIR-V of a draw's vertex shader, null without (default: the shader store's).
  const u32 *(*vs_spirv)(const void *vs, size_t *words);
  // The dynamic-state list every graphics pipeline shares (default: the pipeline registry's).
  void (*dyn_list)(const VkDynamicState **d, u32 *n, int *pv_last);
  // Whether the device has VK_EXT_transform_feedback (default: the device context's flag).
  int (*has_xfb)(void);
};
extern MvSeams mv_seams;
// Everything the motion-vector code keeps on the device is given back before the device ends, and
// a device made later starts every set-up again: handles of a destroyed device are never recorded.
void mv_device_end(void);
// Every record back to its state before the first present (tests).
void mv_test_reset(void);
// Reads the ready camera under ml.
MvCam mv_ready_camera(void);
