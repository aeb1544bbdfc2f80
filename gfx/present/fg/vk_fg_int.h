// The frame generator's process-wide state, the steps its files share, and the seams its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;
typedef struct VmaAllocator_T *VmaAllocator;

struct FgImg {
  VkImage img;
  VmaAllocation alloc;
  VkImageView view;
};

// Timing of the game's pictures and the automatic multiplier: plain data, no GPU.
struct FgClock {
  u64 last_at;   // `at` of the previous game picture, 0 before the first
  u64 interval;  // smoothed game-frame interval in ns
  int auto_m;    // the current automatic multiplier, 0 before the first choice
};

constexpr int kFgSlots = 4;
constexpr int kFgImages = 17;  // pic, lf, lq, le twice, six flow levels, three made pictures

struct FgState {
  int tried, ok;
  PFN_vkCmdPushDescriptorSetKHR push;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkSampler sampler;
  VkPipeline luma, coarse, fine, full, median, synth;
  VkCommandPool pool;
  VkCommandBuffer cb[kFgSlots];
  VkFence fence[kFgSlots];
  u32 n;
  // Images: pic, lf, lq, le per picture index, fl[6], made[3]; all[] views them in making order.
  FgImg pic[2], lf[2], lq[2], le[2], fl[6], made[3];
  int w, h, gw, gh;
  int fresh, cur, have_prev;
  int nomem_w, nomem_h;
  float lambda, bias;
  FgClock clock;
  u64 frames, made_total;
  int logged_mult;
};
extern FgState g_fg;
extern VkImageView g_fg_mask;

// Dumps of four consecutive game frames as PNG.
struct FgDump {
  i64 at;  // first game frame to dump; -1 off, 0 not read yet
  VkBuffer buf;
  VmaAllocation alloc;
  void *map;
  u64 size;
};
extern FgDump g_fg_dump;

// 1 when the game picture at `at` follows the previous one within 100 ms (the interval is updated
// from it), 0 after a gap or for the first picture.
int fg_clock_note(FgClock *c, u64 at);
// Pictures per game frame (the game's included) that `setting` asks for; in "auto" from the
// refresh rate hz (0 or less: unknown) and the smoothed interval.
int fg_multiplier(FgClock *c, const char *setting, double hz);

// Set-up on first use: 1 when the generator can run.
int fg_setup(void);
// The images for a w x h picture: kept, or made again after a device-idle wait; 0 when they
// cannot be had (and the size is remembered until it changes).
int fg_images(int w, int h);
void fg_free_images(void);
// Every image in making order (kFgImages entries).
void fg_image_list(FgImg **out);

// The dump step of one game picture: whether this frame is dumped (reads the setting once, makes
// the buffer on first need); records the copies into cb when it is.
int fg_dump_record(VkCommandBuffer cb, VkImage game, VkImage made, int w, int h);
// After the fence: writes the PNG files of the dumped frame; a failed write logs one line.
void fg_dump_write(u64 frame, int w, int h, int has_made, u64 interval);
void fg_dump_release(VmaAllocator vma);

// Seams for tests.
struct FgSeams {
  PFN_vkVoidFunction (*proc)(VkDevice device, const char *name);  // default vkGetDeviceProcAddr
  int (*turbo)(void);        // turbo_speed
  double (*refresh)(void);   // vk_present_refresh_hz
  int (*ahead)(void);        // vk_present_ahead_max
  int (*write_png)(const char *path, const u8 *rgba, u32 w, u32 h, char *err, size_t errsz);
  int (*storage_ok)(VkFormat fmt);  // null: ask the physical device
  VkResult (*submit)(VkQueue q, u32 n, const VkSubmitInfo *si, VkFence fence);  // vkQueueSubmit
  int (*memory_for)(int w, int h);  // null, or 0 to have the images of that size fail as without memory
  u64 image_makes;           // sets of images made since start
};
extern FgSeams fg_seams;
void fg_seams_reset(void);
