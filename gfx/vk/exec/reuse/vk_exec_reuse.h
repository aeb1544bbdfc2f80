// Reuse of recorded draws: a plain draw whose key and inputs equal a draw of an earlier
// submission emits the recorder packets stored then instead of walking the draw path again.
// Off unless KZV_REUSE is set; only the "vk replay" thread looks draws up (never with chunked
// replay), while the capture notes may be called from any thread and do nothing unless a
// capture is armed on the calling thread.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct VkExec;
struct VkPipeInfo;
union VkDescSlot;

// -1 before the first submission read KZV_REUSE; 0 off, 1 on, 2 check, 3 ab, 4 store.
extern int ru_on;

// Start of every submission with at least one handle.
void ru_submission(VkExec *ex);
// Ops 25 (DRAW) and 26 (DRAW_IDX) while ru_on > 0: 1 when the draw was emitted from the cache,
// 0 when the caller records it (a capture may then be armed: call ru_draw_end after recording).
int ru_draw(VkExec *ex, u32 op, const void *payload);
// True while a capture is armed on the calling thread.
int ru_capturing(void);
void ru_draw_end(VkExec *ex);
// Every 240 submissions while the perf trace item is on.
void ru_log(void);

// Capture notes from the draw and binding paths.
void ru_note_mem(u64 addr, u64 size, const void *span, int ok);  // span: const VkMemSpan*
void ru_note_bad(int why);
void ru_note_tex(u64 h, VkImage image, int storage);
void ru_note_fbl(u32 fbl);
void ru_note_slot(int kind, int st, int slot);
void ru_note_desc(u32 at, int kind, int st, int slot);
void ru_note_set(const VkPipeInfo *info, u32 s, const VkDescSlot *ds, u32 n, u32 at, u32 i0,
                 u32 i1);

// Reasons a captured draw is not stored (ru_note_bad and the capture itself).
enum {
  RU_BAD_WINDOW = 0,
  RU_BAD_SCRATCH_COPY = 1,
  RU_BAD_WRITTEN = 2,
  RU_BAD_UREAD_ADDR = 3,
  RU_BAD_STORAGE_IMAGE = 4,
  RU_BAD_SCRATCH_INDEX = 5,
  RU_BAD_NO_TEMPLATE = 6,
  RU_BAD_TOO_MANY = 7,
};

// The set a draw replayed from the cache last bound, so the next hit can bind it unchanged.
struct RuSetMemo {
  VkDescriptorSet set;
  u64 sig;
  u64 epoch;
};

// Binding side, owned by the descriptor code. ru_bind_set binds a stored set of a reused draw
// again: 0 refused (a uniform snapshot is gone), 1 bound, 2 bound as the last hit bound it.
int ru_bind_set(VkExec *ex, const VkPipeInfo *info, u32 s, VkDescSlot *ds, u32 n, u32 i0, u32 i1,
                const u8 *kind, const u8 *kst, const u8 *kslot, u32 c0_binst, RuSetMemo *rs);
// 1 when uniform binding slot of stage table st has a bound size and a snapshot covers it.
int ru_ubo_ok(VkExec *ex, int st, int slot);
// The same for the support bank's constant window.
int ru_cbw_ok(VkExec *ex, int st, int slot);
