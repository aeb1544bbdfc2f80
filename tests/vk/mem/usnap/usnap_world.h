// Uniform snapshots over host memory: command-record streams built in host memory, pools over
// host blocks (addresses equal host pointers, so copies read them directly), and the op position
// of the recording set by the test.
#pragma once

#include <stdlib.h>

#include <vector>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"
#include "gfx/vk/mem/usnap/usnap_int.h"
#include "tests/vk/mem/pool/pool_world.h"

// A command-record stream of fixed capacity (its records never move).
class Stream {
 public:
  Stream() { w_.reserve(4096); }
  u64 addr() const { return (u64)(uintptr_t)w_.data(); }
  // The address the next record will have.
  u64 here() const { return addr() + 8 * w_.size(); }
  Stream &op(u32 code, u32 size) {
    const u64 at = w_.size();
    w_.resize(at + size / 8 + (size % 8 ? 1 : 0), 0);
    op_hdr *h = (op_hdr *)&w_[at];
    h->op = code;
    h->size = size;
    return *this;
  }
  Stream &ubo(u64 a, u64 size) {
    const u64 at = w_.size();
    op(OP_BIND_UBO, 8 + sizeof(p_bind_buf));
    p_bind_buf *b = (p_bind_buf *)&w_[at + 1];
    b->addr = a;
    b->size = size;
    return *this;
  }
  Stream &jump(u64 target) { return to(OP_JUMP, target); }
  Stream &call(u64 target) { return to(OP_CALL, target); }
  Stream &end() { return op(OP_END, 8); }

 private:
  Stream &to(u32 code, u64 target) {
    const u64 at = w_.size();
    op(code, 16);
    w_[at + 1] = target;
    return *this;
  }
  std::vector<u64> w_;
};

inline u64 op_pos_now;

class UsnapWorld : public PoolWorld {
 protected:
  void SetUp() override {
    PoolWorld::SetUp();
    usnap_test_reset();
    op_pos_now = 0;
    vk_hooks.exec_op_pos = []() { return op_pos_now; };
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return usnap_test_free_arenas() == usnap_test_arenas_made(); }));
    usnap_test_reset();
    unsetenv("KZV_USNAP_AT_SUBMIT");
    unsetenv("KZV_UBO_SNAPSHOT");
    PoolWorld::TearDown();
    for (void *b : blocks_) free(b);
  }
  // parts CPU-cached pools side by side over a fresh host block of size bytes (64 KiB aligned),
  // each given a buffer so that it resolves like an imported pool.
  u8 *host_pool(u64 size, int parts = 1) {
    u8 *b = (u8 *)aligned_alloc(64 * KiB, size);
    blocks_.push_back(b);
    for (u64 i = 0; i < size; i++) b[i] = (u8)(i * 7 + 1);
    const u64 part = size / (u64)parts;
    for (int i = 0; i < parts; i++) give_buffer(init((u64)(uintptr_t)b + part * (u64)i, part), new_buffer());
    return b;
  }
  static u64 at(const void *p) { return (u64)(uintptr_t)p; }
  // A value the completion thread has seen: an empty submission sent now.
  static u64 done_value(void) {
    const u64 v = vk_sync_submit(nullptr, 0);
    EXPECT_TRUE(eventually([v] { return vk_sync_fence_done() >= v; }));
    return v;
  }

 private:
  std::vector<void *> blocks_;
};
