// The capture notes of draw reuse seen through its test spy: a test arms the spy on its thread
// and reads back what the draw path reported, in order.
#include "tests/vk/exec/reuse_bind/note_standin.h"

#include "gfx/vk/exec/reuse/reuse_int.h"

namespace {

thread_local NoteLog log_;

const RuNoteSpy k_spy = {
    [](u64 addr, u64, const void *, int) { log_.mem.push_back(addr); },
    [](int why) { log_.bad.push_back(why); },
    [](u64 h, VkImage image, int storage) { log_.tex.push_back({h, image, storage}); },
    [](u32 fbl) { log_.fbl.push_back(fbl); },
    [](int kind, int st, int slot) { log_.slot.push_back({kind, st, slot}); },
    [](u32 at, int kind, int st, int slot) { log_.desc.push_back({at, kind, st, slot}); },
    [](const VkPipeInfo *info, u32 s, const VkDescSlot *ds, u32 n, u32 at, u32 i0, u32 i1) {
      log_.set.push_back({info, s, n, at, i0, i1, std::vector<VkDescSlot>(ds, ds + n)});
    },
};

}  // namespace

void note_arm(int on) {
  ru_note_spy = on ? &k_spy : nullptr;
  if (on) log_ = NoteLog{};
}
NoteLog &note_log(void) { return log_; }
