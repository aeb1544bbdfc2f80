// Drives the queue order directly: hand-built streams on five queues, a back end that records
// what each held slot is filled with (and replays it like the null back end), and the submit
// entry's side of a submission (submit_held and attach, or a normal submit).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_qorder_int.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/ops/ops_stream.h"
#include "tests/gfx/fake/backend_swap.h"

namespace qorder_test {

// The queue objects: queue i is kQueue + i, named by the letter.
inline const char kQueue[] = "ABCDE";
inline const void *queue(char name) { return kQueue + (name - 'A'); }

// A stream's records as short tokens: "QA" (QUEUE of queue A), "D7" (a draw marked 7), "W", "S";
// BEGIN and END are left out.
inline std::vector<std::string> tokens(u64 handle) {
  std::vector<std::string> t;
  for (const op_hdr *h = (const op_hdr *)(uintptr_t)handle; h->op != OP_END; h = qgx_op_next(h)) {
    const void *p = qgx_op_payload(h);
    switch (h->op) {
      case OP_BEGIN: break;
      case OP_QUEUE: {
        u64 id = ((const p_queue *)p)->id;
        t.push_back(std::string("Q") + (char)('A' + (id - (u64)(uintptr_t)kQueue)));
        break;
      }
      case OP_DRAW: t.push_back("D" + std::to_string(((const p_draw *)p)->first)); break;
      case OP_WAIT_EVENT: t.push_back("W"); break;
      case OP_SIGNAL_EVENT: t.push_back("S"); break;
      default: t.push_back(qgx_op_name(h->op)); break;
    }
  }
  return t;
}

// What the back end saw: fills of held slots in the order they came, and normal submits.
struct Fill {
  uintptr_t slot;
  int count;
  std::vector<std::string> ops;  // of the handle when count is 1
};
struct Seen {
  std::mutex mu;
  std::vector<Fill> fills;
  std::vector<std::vector<std::string>> submits;  // ops of each handle submitted normally
  std::atomic<uintptr_t> next_slot{0};
};
inline Seen seen;

inline u64 rec_submit(const u64 *handles, int count) {
  {
    std::lock_guard<std::mutex> g(seen.mu);
    for (int i = 0; i < count; i++) seen.submits.push_back(tokens(handles[i]));
  }
  return gfx_null_backend.submit(handles, count);
}
inline u64 rec_submit_held(void **slot) {
  void *ignored;
  u64 fence = gfx_null_backend.submit_held(&ignored);
  *slot = (void *)(seen.next_slot.fetch_add(1) + 1);  // slots 1, 2, ... in submit order
  return fence;
}
inline void rec_held_fill(void *slot, const u64 *handles, int count) {
  {
    std::lock_guard<std::mutex> g(seen.mu);
    seen.fills.push_back({(uintptr_t)slot, count, count ? tokens(handles[0]) : std::vector<std::string>{}});
  }
  gfx_null_backend.held_fill(slot, handles, count);
}
inline const GfxBackend kRecording = [] {
  GfxBackend be = gfx_null_backend;
  be.name = "recording";
  be.submit = rec_submit;
  be.submit_held = rec_submit_held;
  be.held_fill = rec_held_fill;
  return be;
}();

// One op of a hand-built stream.
struct Op {
  u32 op;
  u32 *w;
  u32 mode;
  u32 value;
};
inline Op D(int id) { return {OP_DRAW, nullptr, 0, (u32)id}; }
// A wait for the word to equal value (mode 0) or to have reached it (mode 1).
inline Op W(u32 *w, u32 value, u32 mode = 0) { return {OP_WAIT_EVENT, w, mode, value}; }
// A signal writing value (mode 0) or adding it (mode 1).
inline Op S(u32 *w, u32 value, u32 mode = 0) { return {OP_SIGNAL_EVENT, w, mode, value}; }

// A submission in flight: held, its front-end slot and the back end's slot.
struct Held {
  int held = 0;
  FeSlot *fe = nullptr;
  void *slot = nullptr;
};

struct QorderTest : ::testing::Test {
  std::deque<OpsStream> streams;  // kept alive: handles point into them
  // The event words live in the tests' own memory; this record stands for their pool, so that the
  // replay's check of every signalled word against the pools passes for them.
  pool_t words_pool = {};

  // Nothing held, nothing seen, the mode undecided.
  static void clean() {
    qgx_qorder_reset();
    std::lock_guard<std::mutex> g(seen.mu);
    seen.fills.clear();
    seen.submits.clear();
    seen.next_slot = 0;
  }
  void SetUp() override {
    clean();
    backend_use(&kRecording);
    words_pool.mem = QGX_GPU_WINDOW_HI;  // everything of the test's above the GPU window
    words_pool.size = (1ull << 47) - QGX_GPU_WINDOW_HI;
    qgx_pool_index_add(&words_pool);
  }
  void TearDown() override {
    qgx_pool_index_remove(&words_pool);
    qgx_qorder_reset();
    backend_restore();
  }

  // BEGIN, the ops, END; its handle.
  u64 stream(const std::vector<Op> &ops) {
    OpsStream &s = streams.emplace_back();
    s.rec(OP_BEGIN, 0);
    for (const Op &o : ops) {
      if (o.op == OP_DRAW) {
        ((p_draw *)s.rec(OP_DRAW, sizeof(p_draw)))->first = (i32)o.value;
      } else {
        *(p_wait_event *)s.rec(o.op, sizeof(p_wait_event)) = {o.w, o.mode, o.value};
      }
    }
    s.rec(OP_END, 0);
    return (u64)(uintptr_t)s.b.data();
  }

  // Submits one handle per op list on the queue as the submit entry does; attaches a held
  // submission at once unless told not to.
  Held submit(char q, const std::vector<std::vector<Op>> &handles, bool attach = true) {
    std::vector<u64> h;
    u32 waits = 0, events = 0;
    for (const auto &ops : handles) {
      h.push_back(stream(ops));
      for (const Op &o : ops) {
        waits += o.op == OP_WAIT_EVENT;
        events += o.op == OP_SIGNAL_EVENT;
      }
    }
    // What the preparation would have counted.
    qgx_sub_waits = waits;
    qgx_sub_events = events;
    Held r;
    r.held = qgx_qorder_submit(queue(q), h.data(), (int)h.size(), &r.fe);
    if (r.held) {
      kRecording.submit_held(&r.slot);
      if (attach) qgx_qorder_attach(r.fe, r.slot);
    } else {
      kRecording.submit(h.data(), (int)h.size());
    }
    return r;
  }
  int submit1(char q, const std::vector<Op> &ops) { return submit(q, {ops}).held; }

  static std::vector<Fill> fills() {
    std::lock_guard<std::mutex> g(seen.mu);
    return seen.fills;
  }
};

}  // namespace qorder_test
