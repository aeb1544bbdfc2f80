// The shot code's state, shared by its files, and what tests reach of it.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/present/gfx_present_lock.h"
#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

enum : u32 {
  TH_W = 320,
  TH_H = 180,
  TH_SLOT_BYTES = TH_W * TH_H * 4,  // 230400: rows of 1280 bytes, top row first
};
enum : int { SHOT_FRAME_SLOTS = 8 };  // frame slots the present may use

// A host-visible, persistently mapped buffer that transfers write and the CPU reads.
struct ShotBuf {
  VkBuffer buf;
  VmaAllocation alloc;
  u8 *ptr;
  u64 size;
};

struct ShotState {
  // Thumbnail ring of the flight recorder.
  int th_n;            // ring slots, 0 = off; set once
  u64 *th_tag;         // [th_n]: the game frame a ring slot holds, 0 = none or being written
  u64 th_frame;        // the game frame the next present's thumbnail belongs to, 0 = none due
  ShotBuf th_ring;     // th_n x TH_SLOT_BYTES
  VkImage th_img;      // TH_W x TH_H in th_fmt
  VmaAllocation th_img_alloc;
  VkFormat th_fmt;
  int th_hdr;          // the ring's pictures come from an HDR10 swapchain
  u8 th_failed;        // ring or image could not be made: thumbnails stay off
  u64 th_pending[SHOT_FRAME_SLOTS];  // per frame slot: the thumbnail submitted with it, not yet published

  // Captures of the probes.
  int capture;
  ShotBuf cap;
  int cap_w, cap_h;
  VkFormat cap_fmt;  // what the finished capture holds
  u8 cap_valid;

  // Screenshots.
  char screen_path[512];
  char series_dir[400];
};

extern ShotState g_shot GUARDED_BY(g_pl);
extern std::atomic<i32> g_screen_on;
extern std::atomic<i32> g_series_left;

// 10-bit packed formats with two alpha bits, and which of them keeps red in the high bits.
bool shot_fmt_10bit(VkFormat f);
bool shot_fmt_bgra8(VkFormat f);
// The format of the thumbnail image for a swapchain: RGBA8 when the swapchain is HDR10 or 10-bit.
VkFormat shot_thumb_format(VkFormat sc_fmt, int hdr);
// Rewrites n pixels of a 10-bit SDR swapchain (a2r: A2R10G10B10) in place as 8-bit RGBA,
// rounding each channel to nearest, alpha 255.
void shot_unpack_10bit(u32 *px, size_t n, int a2r);
// n pixels of a capture in format fmt (hdr: an HDR10 swapchain) to 8-bit RGBA with alpha 255.
void shot_to_rgba8(const u8 *in, u8 *out, size_t n, VkFormat fmt, int hdr);

// Buffers and images of the shot code.
bool shot_buf_make(ShotBuf *b, u64 size);
void shot_buf_drop(ShotBuf *b);

// Records the thumbnail copies (the swapchain image is in TRANSFER_SRC already).
void shot_thumb_record(VkCommandBuffer cb, VkImage src, u32 w, u32 h, int slot) REQUIRES(g_pl);
// Makes ring and image ready; false when no thumbnail can be taken.
bool shot_thumb_prepare(VkFormat sc_fmt, int hdr) REQUIRES(g_pl);
void shot_thumb_release(void) REQUIRES(g_pl);

// Tests: how long gfx_shot_finish waits the fence (ns; 0 restores the 5 s).
void gfx_shot_test_fence_wait(u64 ns);
// Tests: the whole state back to a fresh process's (ring off and unlimited again); Vulkan objects
// are destroyed first.
void gfx_shot_test_reset(void);
