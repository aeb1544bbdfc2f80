// Internals of the state slots, draw capture and window emission, for their own files and tests.
#pragma once

#include "gfx/vk/rec/vk_rec_reuse.h"

// Slot bases; each state packet sets the slot(s) of its kind.
constexpr int SL_PIPE = 0;       // + bind point (graphics 0, compute 1)
constexpr int SL_VB = 2;         // + binding, 17 bindings
constexpr int SL_IB = 19;
constexpr int SL_OP = 20;        // + op, for the one-value and small dynamic states (ops 30..47, 52, 54)
constexpr int SL_BOOL = 84;      // + index of the function (first or second distinct one seen)
constexpr int SL_BLEND_EN = 86;  // + attachment, 8 attachments
constexpr int SL_BLEND_EQ = 94;
constexpr int SL_WMASK = 102;
constexpr int SL_RENDER = 110;
constexpr int SL_PUSHC = 111;
constexpr int SL_VB_N = 17;
constexpr int SL_ATT_N = 8;

// Refusal codes of a capture besides op codes (which stand for a packet kind a window cannot hold).
enum {
  CAP_RESET = 1,      // the slots were reset while the capture was open
  CAP_FALLBACK = 2,   // a command was made directly
  CAP_VB_WIDE = 3,    // vertex bindings past 16
  CAP_ATT_WIDE = 4,   // attachments past 7
  CAP_NOTES = 5,      // more than 128 slot writes
  CAP_SHAPE = 62,     // nothing published, or the window does not end in Draw / DrawIndexed
  CAP_BIG = 63,       // more than 384 words, 48 packets or 64 relocations
};

// The open capture.
struct RecCap {
  int on;
  int bad;   // refusal noted while open, 0 none
  int why;   // the last refusal
  u32 pk;    // ordinal of the next published packet
  u32 np;    // slot notes so far
  u16 pord[128];
  u8 psl[128];
  u64 ph[128];
  u64 pos;   // ring position where the capture began
  RecWin *w;
};

extern u64 rec_slot[128];
extern int rec_emitting;  // a window is being emitted: packets publish without slot notes
extern RecCap rec_cap;

u64 rec_slot_mix(u64 x);
// Records a slot write in the open capture (bit in the window's written mask, pair in the notes).
void rec_cap_write(u32 slot, u64 hash);
// Forgets the functions seen through op 53 (tests only: the process keeps them for good).
void rec_slot_bool_forget(void);

// Reads the ring word at a position (the real ring, or a hand-built one in tests).
typedef const u64 *(*RecWordAt)(u64 pos, void *ctx);
// Fills the capture's window from the packets between from and to (positions) and the capture's
// slot notes; 0 when it is reusable, else the refusal code.
int rec_win_build(RecWin *w, const RecCap *cap, u64 from, u64 to, RecWordAt at, void *ctx);
// Word range of packet k of a window: its header index in words and its length (header included).
void rec_win_packet(const RecWin *w, u32 k, u32 *at, u32 *len);
