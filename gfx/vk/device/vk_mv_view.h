// What the replay shows the motion-vector code of the pass or draw it is recording: the camera and
// object uniform blocks of the vertex stage, the pass's targets and formats, whether depth is
// written, and the command buffer. The replay fills one per call; tests fill their own.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "platform/plat_types.h"

// A uniform binding of the vertex stage: guest address (the host's, same numbers) and size.
struct VkMvBlock {
  u64 addr;
  u64 size;
};

struct VkMvTarget {
  VkImage image;  // null: no target
  VkFormat format;
  u32 w, h;
  u32 level, base_layer;
  u8 is3d;
};

struct VkMvView {
  VkCommandBuffer cb;
  u64 frame;  // the frame being drawn: the front end's frame counter plus 1
  u64 order;  // where the op lies in the replay: submission fence in the high 40 bits, op index low 24
  VkMvBlock ub1, ub3;  // vertex stage uniform slots 1 (camera) and 3 (object)
  u32 ncolor;
  VkMvTarget color[8];
  VkMvTarget depth;  // image null: the pass has no depth target
  VkFormat pass_color[8];
  VkFormat pass_depth, pass_stencil;
  u32 pass_samples;
  int depth_write;  // the draw's depth-stencil state writes depth
  u32 fbl_mask;     // attachments of the pass in the feedback-loop layout (bit 0: colour 0)
  u64 vb0;          // address of vertex buffer 0
};

// One indexed draw the object-motion capture may re-run.
struct VkMvDraw {
  const void *vs;  // the draw's vertex shader (a GfxShader)
  VkPipelineLayout lay;
  int minus_w;  // the pipeline's depth range is [-w, w]
  u64 ibuf;     // index buffer address
  int count, base_vertex, instances, base_instance;
  int triangles;  // a triangle list
};

// The motion-vector inputs of one finished frame, as a temporal upscaler takes them.
struct VkMvFrame {
  u64 frame;  // the frame the inputs belong to
  int reset;  // 1 unless the previous frame's inputs were produced and the camera has no cut
  u32 w, h;   // render size
  VkImage depth, mv, color, bias;
  VkImageView depth_view, mv_view, color_view, bias_view;
  VkFormat depth_fmt, color_fmt;
  float jitter[2];   // this frame's jitter in pixels
  float cam[32][4];  // the frame's camera block (first 512 bytes)
};

// 1 when the motion-vector captures are on, 0 off, -1 before the settings are read (the first
// present). The replay calls the motion-vector hooks only while it is above 0, so that nothing is
// paid per draw otherwise.
extern std::atomic<int> vk_mv_armed;
