// What the capture notes of draw reuse report, through its test spy: a test arms a
// capture on its thread and reads back what the draw path reported.
#pragma once

#include <vector>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"

struct NoteSet {
  const VkPipeInfo *info;
  u32 s, n, at, i0, i1;
  std::vector<VkDescSlot> ds;
};
struct NoteDesc {
  u32 at;
  int kind, st, slot;
};
struct NoteSlot {
  int kind, st, slot;
};
struct NoteTex {
  u64 h;
  VkImage image;
  int storage;
};

// What the notes of the armed capture received, in order.
struct NoteLog {
  std::vector<u64> mem;
  std::vector<int> bad;
  std::vector<NoteTex> tex;
  std::vector<u32> fbl;
  std::vector<NoteSlot> slot;
  std::vector<NoteDesc> desc;
  std::vector<NoteSet> set;
};

// Arms (1) or disarms (0) a capture on the calling thread; arming clears the log.
void note_arm(int on);
NoteLog &note_log(void);
