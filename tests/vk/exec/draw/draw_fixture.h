// A replay state on the logging recorder for the draw ops: the draw preparation, scratch memory
// and the memory resolve are the fixture's own (through the folder's seams), so that only the
// ops' logic runs.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/vk/exec/draw/draw_int.h"
#include "tests/vk/rec/rec_fake.h"

namespace draw_test {

const VkCommandBuffer kCb = (VkCommandBuffer)(uintptr_t)0xCB0037;
const VkBuffer kScratch = (VkBuffer)(uintptr_t)0x5C0;
const VkBuffer kGuest = (VkBuffer)(uintptr_t)0x6E0;

// The bytes the logging recorder writes for a call's arguments.
struct Pack {
  std::string s;
  template <class T>
  Pack &v(const T &x) {
    s.append((const char *)&x, sizeof x);
    return *this;
  }
};

struct World {
  int prepare_result = 1;
  int prepares = 0;
  int last_restart = -1;
  std::vector<u8> scratch;  // the last scratch allocation
  u64 scratch_asked = 0;
  int resolve_cls = VK_MCLS_HOST_CACHED;
  u64 resolve_offset = 0;  // the offset a resolved span gets
  int resolve_ok = 1;
  std::vector<u64> resolve_sizes;
  std::vector<std::pair<int, std::string>> warnings;
};
inline World *world;

class DrawTest : public RecTest {
 protected:
  std::unique_ptr<VkExec> ex_holder{new VkExec()};
  VkExec *ex = ex_holder.get();
  World w;

  void SetUp() override {
    RecTest::SetUp();
    world = &w;
    memset(ex, 0, sizeof *ex);
    ex->cb = kCb;
    ex->barrier_at = ex->last_dispatch = ex->clear_run_at = -1;
    draw_seams.prepare = [](VkExec *, int, int, int restart, int) {
      world->prepares++;
      world->last_restart = restart;
      return world->prepare_result;
    };
    draw_seams.scratch = [](VkExec *, u64 size, VkBuffer *buf, u64 *off) -> void * {
      world->scratch_asked = size;
      world->scratch.assign(size, 0xEE);
      *buf = kScratch;
      *off = 256;
      return world->scratch.data();
    };
    draw_seams.resolve = [](u64 addr, u64 size, VkMemSpan *out) {
      world->resolve_sizes.push_back(size);
      *out = {};
      if (!world->resolve_ok) return 0;
      out->buffer = kGuest;
      out->offset = world->resolve_offset;
      out->avail = size;
      out->cls = world->resolve_cls;
      return 1;
    };
    draw_seams.warn = [](int key, const char *text) { world->warnings.push_back({key, text}); };
  }
  void TearDown() override {
    draw_seams = {};
    world = nullptr;
    RecTest::TearDown();
  }
  static std::vector<FakeCall> calls() { return fake.take(); }
  static std::vector<std::string> names(const std::vector<FakeCall> &c) {
    std::vector<std::string> n;
    for (const FakeCall &f : c) n.push_back(f.name);
    return n;
  }
  bool warned(int key) const {
    for (auto &k : w.warnings)
      if (k.first == key) return true;
    return false;
  }
};

}  // namespace draw_test
