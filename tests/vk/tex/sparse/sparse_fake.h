// The fake bind sink: sparse residency without a device. Images get made-up handles and the block
// shape and memory the test chooses, every vkQueueBindSparse is kept as a list of binds, the
// virtual pages map where the test says, completion callbacks wait until the test reaches their
// value, and each slot's contents are a tag (0 zero-filled) that the test can set as a GPU write
// would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gfx/vk/tex/sparse/sparse_int.h"

// One image bind as issued.
struct SpBind {
  VkImage img;
  u32 level, layer;
  i32 x, y;
  u32 w, h;
  VkDeviceMemory mem;  // null: unbound
  u64 off;
};
// One vkQueueBindSparse.
struct SpCall {
  std::vector<SpBind> binds;
  std::vector<VkSparseMemoryBind> opaque;
  std::vector<std::pair<VkSemaphore, u64>> waits, signals;
};
struct SpCompletion {
  u64 value;
  void (*fn)(void *);
  void *arg;
};

struct SpFake {
  // What the device answers.
  u32 gw = 128, gh = 128;  // block shape in texels
  u64 slot = 65536;        // bytes of a block
  u32 image_types = 0x3, buffer_types = 0x7;
  int nonstandard = 0;     // the format's blocks are not the standard shape
  int single_tail = 0;     // one mip tail for all layers
  int supported = 1;
  int fail_mem = 0;        // the next n allocations fail
  int create_fails = 0;    // vkCreateImage fails
  u64 default_mib = 768;
  u64 issued = 0;          // the last timeline value submitted
  u64 done = 0;            // the last timeline value reached
  VkSemaphore main_tl = (VkSemaphore)(uintptr_t)0x7100;

  // What the sparse code did.
  std::map<u64, u64> pages;  // virtual page -> physical page
  std::vector<SpCall> calls;
  std::vector<SpCompletion> completions;
  std::map<std::pair<u64, u64>, u32> tags;  // (buffer, slot index) -> contents, 0 zeros
  std::map<u64, VkImageCreateInfo> images;  // by handle
  int live_mem = 0, live_buffers = 0, live_sems = 0, zeros = 0, fills = 0, batches = 0;
  int locked = 0;  // queue lock depth
  u64 next = 0x10000;
};

extern SpFake sp_fake;
extern const SparseSink sp_fake_sink;

// Puts the fake in (reset) and takes it out again: for fixtures of other components.
void sp_fake_begin(void);
void sp_fake_end(void);
// A sparse 2D (layers 1) or 2D-array RGBA8 (QGX 37) or RGBA8UI (39) texture at addr; null when
// none was made. tail receives the levels outside the tiles.
VkImage sp_make(u64 addr, u32 w, u32 h, u32 levels, u32 layers = 1, i32 fmt = 37, VkSparseTail *tail = nullptr);
// Maps virtual page va to physical page pa (0 unmaps) and tells sparse residency.
void sp_map(u64 va, u64 pa);
// The slot of block b of an image as bound now (null: not resident).
Slot *sp_bound(VkImage img, u32 b);

// A fixture on the fake sink: settings go in before the first use; at the end every slot, block,
// tail and semaphore must have gone with the shutdown.
class SparseTable : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets settings (removed after the test) and makes sparse residency read them again.
  void settings(std::initializer_list<std::pair<const char *, const char *>> list);

  // sp_make, the image destroyed at the end of the test.
  VkImage make(u64 addr, u32 w, u32 h, u32 levels, u32 layers = 1, i32 fmt = 37, VkSparseTail *tail = nullptr);
  void map(u64 va, u64 pa) { sp_map(va, pa); }
  // Issues the pending binds for a submission of timeline value fence; the calls made.
  std::vector<SpCall> issue(u64 fence);
  // Runs the completion callbacks whose value the timeline has reached.
  void complete(u64 value);
  static Slot *bound(VkImage img, u32 b) { return sp_bound(img, b); }
  static std::string logged(const std::function<void()> &fn);
  static int count(const std::string &text, const std::string &part);
  // The contents tag of a slot.
  static u32 tag(const Slot *s);
  static void set_tag(const Slot *s, u32 t);

  std::vector<std::string> set_;
  std::vector<VkImage> made_;
};

constexpr u64 kVirt = 0x8200000000ull, kPhys = 0x8100000000ull, kPg = 0x10000;
