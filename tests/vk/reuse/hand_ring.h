// Packets laid out in a plain array the way the recorder's ring lays them out (a header word,
// then the payload), published one by one to the state slots as the ring's publish does.
#pragma once

#include <cstring>
#include <vector>

#include "gfx/vk/rec/rec_reuse_int.h"
#include "gfx/vk/rec/vk_rec.h"

struct HandRing {
  std::vector<u64> words = std::vector<u64>(4096, 0);
  u64 put = 0;

  // Reserves op's packet with bytes of payload; the payload is zero-filled.
  u64 *reserve(u32 op, u64 bytes) {
    u64 n = (bytes + 7) / 8 + 1;
    words[put] = n << 32 | op;
    memset(&words[put + 1], 0, (n - 1) * 8);
    u64 *p = &words[put + 1];
    last = put;
    put += n;
    return p;
  }
  // Publishes the last packet to the slots (while slot tracking is on).
  void publish() {
    u64 h = words[last];
    if (rec_slots_on) rec_slot_note((u32)(h & 0xFFFF), &words[last + 1], (u32)(h >> 32) - 1);
  }
  // A pad packet covering words words.
  void pad(u64 n) {
    words[put] = n << 32;
    put += n;
  }

  void pipeline(u32 bp, u64 pipe) {
    u64 *p = reserve(R_BindPipeline, 16);
    p[0] = bp;
    p[1] = pipe;
    publish();
  }
  // Binds one set with one dynamic offset (the sets and offsets copied behind the record).
  void sets(u64 set, u32 dyn) {
    u64 *p = reserve(R_BindDescriptorSets, 48 + 8 + 8);
    p[0] = 0;                 // graphics
    p[1] = 0x5000;            // layout
    p[2] = 1ull << 32;        // first 0, one set
    p[3] = 1;                 // one dynamic offset
    p[4] = (u64)(uintptr_t)(p + 6);
    p[5] = (u64)(uintptr_t)(p + 7);
    p[6] = set;
    p[7] = dyn;
    publish();
  }
  void viewport(float w, float h) {
    u64 *p = reserve(R_SetViewportWithCount, 16 + 24);
    p[0] = 1;
    p[1] = (u64)(uintptr_t)(p + 2);
    float v[6] = {0, 0, w, h, 0, 1};
    memcpy(p + 2, v, sizeof v);
    publish();
  }
  void draw(u32 n) {
    u64 *p = reserve(R_Draw, 16);
    p[0] = n | 1ull << 32;
    publish();
  }
  void op_only(u32 op, u64 bytes) {
    reserve(op, bytes);
    publish();
  }

  static const u64 *at(u64 pos, void *ctx) { return &static_cast<HandRing *>(ctx)->words[pos]; }

 private:
  u64 last = 0;
};

// Clean slots, no open capture, no functions seen through op 53, tracking on.
inline void slots_fresh() {
  rec_cap = RecCap{};
  rec_slots_reset();
  rec_slot_bool_forget();
  rec_emitting = 0;
  rec_slots_on = 1;
}

// Opens a capture into w as the ring glue does, starting at position pos.
inline void cap_open(RecWin *w, u64 pos) {
  rec_cap = RecCap{};
  rec_cap.on = 1;
  rec_cap.pos = pos;
  rec_cap.w = w;
  memcpy(w->before, rec_slot, sizeof w->before);
  w->written[0] = w->written[1] = 0;
  w->nwords = w->nreloc = w->npk = w->npair = 0;
}

// Closes it over the hand-built ring: 0 or the refusal code.
inline int cap_close(HandRing &r) {
  rec_cap.on = 0;
  if (rec_cap.bad) return rec_cap.bad;
  return rec_win_build(rec_cap.w, &rec_cap, rec_cap.pos, r.put, HandRing::at, &r);
}
