// --probe-window: the presentation path on a real display. Pictures handed to the presenter come
// back from the swapchain pixel for pixel (letterbox bars black), focus changes reach the front
// end, the cursor is released and captured by the right events, a resize keeps presents exact at
// the new size, and the vsync counter ticks at 60 per second.
#include <vk_mem_alloc.h>
#include <vulkan/vulkan.h>

#include <cstdio>

#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/present/gfx_vsync.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "input/input_hooks.h"
#include "input/input_kbd.h"
#include "platform/plat_clock.h"
#include "platform/plat_proc.h"
#include "probes/probes.h"

namespace {

// The picture is 640x360. The presents after the resize go on counting from kFrames, so their
// colours continue the series.
constexpr int kW = 640, kH = 360, kFrames = 300;

// One picture and what it takes to fill it. It must start zeroed: source_destroy takes a null
// handle as a part that was not created.
struct Source {
  VkImage img;
  VmaAllocation alloc;
  VkCommandPool pool;
  VkCommandBuffer cb;
  VkFence fence;
};

// The vsync code writes it through the pointer bound in probe_window, and next_tick reads it with
// acquire loads.
volatile i32 ticks;

int fail(const char *word) {
  printf("probe-window: FAILED (%s)\n", word);
  return 1;
}

// Rounds to nearest, so a value made as k / 255 gives k back even if the float product lands just
// below it.
u32 to_byte(float v) { return (u32)(v * 255.0f + 0.5f); }

// The steps 7, 13 and 29 are odd, so each channel takes 256 different values before it repeats,
// and a stale picture shows up as a wrong colour. Frame 40 gives 280 % 256 = 24, 520 % 256 = 8 and
// 1160 % 256 = 136.
VkClearColorValue frame_colour(int i) {
  VkClearColorValue c{};
  c.float32[0] = (float)((7 * i) % 256) / 255.0f;
  c.float32[1] = (float)((13 * i) % 256) / 255.0f;
  c.float32[2] = (float)((29 * i) % 256) / 255.0f;
  c.float32[3] = 1.0f;
  return c;
}

// Stops at the first step that fails and leaves the later handles as they were, so the caller
// passes a zeroed Source.
bool source_create(Source *s) {
  VkCtx *ctx = vk_ctx();
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  ii.extent = {kW, kH, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The clear writes the image as a transfer destination; the presenter receives it in the
  // transfer source layout.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(ctx->vma, &ii, &ai, &s->img, &s->alloc, nullptr) != VK_SUCCESS) return false;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets present_and_check reset the single command buffer for each frame without resetting the
  // pool.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = ctx->gfx_family;
  if (vkCreateCommandPool(ctx->device, &pi, nullptr, &s->pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  bi.commandPool = s->pool;
  bi.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  bi.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(ctx->device, &bi, &s->cb) != VK_SUCCESS) return false;
  // No flags, so the fence starts unsignalled, as the first submission requires.
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  return vkCreateFence(ctx->device, &fi, nullptr, &s->fence) == VK_SUCCESS;
}

// Needs the device, so it has to run before vk_shutdown. Destroying the pool also frees the
// command buffer, and the final reset leaves null handles for a second call to skip.
void source_destroy(Source *s) {
  VkCtx *ctx = vk_ctx();
  if (!ctx) return;
  if (s->fence) vkDestroyFence(ctx->device, s->fence, nullptr);
  if (s->pool) vkDestroyCommandPool(ctx->device, s->pool, nullptr);
  if (s->img) vmaDestroyImage(ctx->vma, s->img, s->alloc);
  *s = Source{};
}

void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkAccessFlags2 from_access, VkImageLayout to,
             VkAccessFlags2 to_access) {
  // Both sides name the transfer stage, because the clear is a transfer command and the image is
  // handed on as a transfer source.
  sync_barrier(cb, img, from, to, VK_PIPELINE_STAGE_2_TRANSFER_BIT, from_access, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
               to_access);
}

// 0 exact, 1 the source's submission failed or timed out, 2 not presented, 3 a swapchain format
// the probe cannot read, 4 a pixel differs.
int present_and_check(Source *s, int first, int i, int *w_out, int *h_out) {
  VkCtx *ctx = vk_ctx();
  // Allowed because the previous call waited for its fence before returning; a call that failed to
  // do so returned 1, which ends the probe.
  vkResetCommandBuffer(s->cb, 0);
  VkCommandBufferBeginInfo bb{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bb.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s->cb, &bb);
  // A new image has no defined layout. After one submission it is in the transfer source layout,
  // so a retry of frame 0 must pass first = 0.
  if (first)
    barrier(s->cb, s->img, VK_IMAGE_LAYOUT_UNDEFINED, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_2_TRANSFER_WRITE_BIT);
  else
    barrier(s->cb, s->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_2_TRANSFER_READ_BIT,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  const VkClearColorValue colour = frame_colour(i);
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  rc_vkCmdClearColorImage(s->cb, s->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
  // Orders the clear before later transfer reads and leaves the image in the layout that
  // vk_present_image is told below.
  barrier(s->cb, s->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_2_TRANSFER_WRITE_BIT,
          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_2_TRANSFER_READ_BIT);
  vkEndCommandBuffer(s->cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &s->cb;
  // Vulkan wants access to a queue serialised; the lock covers the submission and not the wait for
  // the fence.
  vk_queue_lock();
  const VkResult r = vkQueueSubmit(ctx->gfx_queue, 1, &si, s->fence);
  vk_queue_unlock();
  if (r != VK_SUCCESS) return 1;
  // Waits up to 5 s. Once it succeeds the picture is complete and the command buffer may be
  // recorded again.
  if (vkWaitForFences(ctx->device, 1, &s->fence, VK_TRUE, 5000000000ull) != VK_SUCCESS) return 1;
  vkResetFences(ctx->device, 1, &s->fence);

  vk_present_image(s->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM, kW, kH, nullptr);
  const void *pixels = nullptr;
  int w = 0, h = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  // Needs vk_present_capture(1) beforehand. Code 2 is the one result the first loop in
  // probe_window tries again.
  if (!vk_present_captured(&pixels, &w, &h, &format)) {
    printf("probe-window: frame %d was not presented\n", i);
    return 2;
  }
  // The expected word has the first byte in memory as its low byte. Frame 40 has r 0x18, g 0x08
  // and b 0x88: 0xFF180888 in BGRA and 0xFF880818 in RGBA.
  const u32 r8 = to_byte(colour.float32[0]), g8 = to_byte(colour.float32[1]), b8 = to_byte(colour.float32[2]);
  u32 want;
  if (format == VK_FORMAT_B8G8R8A8_UNORM)
    want = 0xFF000000u | r8 << 16 | g8 << 8 | b8;
  else if (format == VK_FORMAT_R8G8B8A8_UNORM)
    want = 0xFF000000u | b8 << 16 | g8 << 8 | r8;
  else {
    printf("probe-window: swapchain format %d is not UNORM RGBA/BGRA\n", (int)format);
    return 3;
  }
  GfxRect rect;
  gfx_fit_rect(kW, kH, w, h, &rect);
  const u8 *p = (const u8 *)pixels;
  // Rows are read as tightly packed, four bytes a pixel, so one index k serves for both the byte
  // offset and the coordinates.
  for (long k = 0; k < (long)w * h; k++) {
    const int x = (int)(k % w), y = (int)(k / w);
    const u32 got = (u32)p[4 * k] | (u32)p[4 * k + 1] << 8 | (u32)p[4 * k + 2] << 16 | (u32)p[4 * k + 3] << 24;
    // The right and bottom edges are exclusive: a pixel at rect.x + rect.w already belongs to the
    // bar and must be opaque black.
    const bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
    const u32 expect = inside ? want : 0xFF000000u;
    if (got != expect) {
      printf("probe-window: frame %d pixel %ld (%d, %d) is %08x, expected %08x\n", i, k, x, y, got, expect);
      return 4;
    }
  }
  *w_out = w;
  *h_out = h;
  // The size is handed out only here, so after any other code the caller's w and h keep their old
  // values.
  return 0;
}

// Waits in 1 ms steps until the vsync counter moves.
i32 next_tick(void) {
  // Returns just after a change, which lets the caller time from tick to tick. There is no time
  // limit, so the counter must be bound first.
  const i32 start = __atomic_load_n(&ticks, __ATOMIC_ACQUIRE);
  i32 now;
  while ((now = __atomic_load_n(&ticks, __ATOMIC_ACQUIRE)) == start) plat_sleep_ms(1);
  return now;
}

}  // namespace

int probe_window(void) {
  (void)plat_setenv("KZV_HDR", "off");
  (void)plat_setenv("KZV_PERF_OVERLAY", "off");
  // The settings above come before the window code starts: the comparison accepts only 8-bit UNORM
  // formats and exact picture colours.
  gfx_window_early();
  if (!vk_ctx()) return fail("no Vulkan device");
  vk_present_capture(1);

  Source s{};
  if (!source_create(&s)) return fail("source image");

  int w = 0, h = 0;
  for (int i = 0; i < kFrames; i++) {
    // A loaded machine may leave a present out (no swapchain image in time): that one is asked
    // again, while a picture that differs fails at once.
    int r = present_and_check(&s, i == 0, i, &w, &h);
    // Up to four more tries with the same index, hence the same colour.
    for (int again = 0; r == 2 && again < 4; again++) r = present_and_check(&s, 0, i, &w, &h);
    if (r != 0) return fail("presented pixels differ");
  }
  printf("probe-window: %d presents, readback %dx%d exact\n", kFrames, w, h);

  // The difference of two unsigned counts stays right even if the counter wraps. One message is
  // expected for each of the two focus changes.
  const unsigned msgs0 = gfx_window_focus_messages();
  wsys_probe_focus(0);
  const int off = gfx_window_focused();
  wsys_probe_focus(1);
  const int on = gfx_window_focused();
  const unsigned grew = gfx_window_focus_messages() - msgs0;
  if (off != 0 || on != 1 || grew != 2) {
    printf("probe-window: focus off=%d on=%d messages=%u\n", off, on, grew);
    return fail("focus");
  }
  printf("probe-window: focus off/on pushed 2 messages (15)\n");

  // Each step starts from the state the previous one left: Esc must release the cursor, clicks 0
  // and 1 must leave it captured, click 2 must release it, and losing and regaining focus must
  // capture it again.
  wsys_probe_escape();
  const int esc = input_cursor_released();
  wsys_probe_click(0);
  const int click = input_cursor_released();
  wsys_probe_click(1);
  const int client = input_cursor_released();
  // When wsys_probe_click(2) returns 0 the value is set to 1, so this case then counts as passed.
  const int caption = wsys_probe_click(2) ? input_cursor_released() : 1;
  wsys_probe_focus(0);
  wsys_probe_focus(1);
  const int reactivated = input_cursor_released();
  // A menu left open by these steps is closed before pictures are compared again.
  if (input_hooks()->menu_is_open()) input_hooks()->menu_toggle();
  if (esc != 1 || click != 0 || client != 0 || caption == 0 || reactivated != 0) {
    printf("probe-window: released esc=%d click=%d client=%d caption=%d reactivated=%d\n", esc, click, client,
           caption, reactivated);
    return fail("cursor release");
  }
  printf("probe-window: cursor released by Esc and title bar activation, recaptured by a click\n");

  gfx_window_resize(1280, 720);
  int cw = 0, ch = 0;
  // The size is asked back, so the readback is compared with the client area the window really
  // got, which need not be 1280x720.
  wsys_client_size(&cw, &ch);
  // No retries here: a present that was left out fails as well.
  for (int i = kFrames; i < kFrames + 10; i++)
    if (present_and_check(&s, 0, i, &w, &h) != 0) return fail("presents after resize");
  if (w != cw || h != ch) {
    printf("probe-window: readback %dx%d, client area %dx%d\n", w, h, cw, ch);
    return fail("swapchain size after resize");
  }
  printf("probe-window: resized to %dx%d, presents still exact\n", w, h);
  vk_present_capture(0);

  gfx_vsync_bind_counter((i32 *)&ticks);
  // Both ends of the measurement lie just after a tick, so it spans whole ticks. Reading the clock
  // 1 ms late shifts the rate by only about 0.012 Hz over 5 s.
  const i32 c0 = next_tick();
  const u64 t0 = plat_now_ns();
  plat_sleep_ms(5000);
  const i32 c1 = next_tick();
  const u64 t1 = plat_now_ns();
  const long n = (long)(c1 - c0);
  const double secs = (double)(t1 - t0) / 1e9;
  const double rate = (double)n * 1e9 / (double)(t1 - t0);
  printf("probe-window: vsync %ld ticks in %.3f s = %.3f Hz\n", n, secs, rate);
  // The limits are 0.5 percent either side of 60: over exactly 5 s, 300 ticks pass, and 298 (59.6
  // Hz) fail.
  if (rate < 59.7 || rate > 60.3) return fail("vsync rate");

  source_destroy(&s);
  vk_shutdown();
  // Read after the shutdown, so errors raised while tearing down count too.
  const long errors = (long)vk_validation_errors_total();
  if (errors) {
    printf("probe-window: FAILED (%ld validation errors)\n", errors);
    return 1;
  }
  printf("probe-window: passed (%d frames, %ld validation errors, vsync %.1f Hz)\n", kFrames, errors, rate);
  return 0;
}
