// The transform-feedback copy of a vertex shader: the same module, with its clip-space position
// written into buffer 0 at a stride of 16 bytes. The module comes from the game's shaders, so
// every instruction's length is checked before it is read.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gfx/present/mv/mv_int.h"

namespace {

enum : u32 {
  OP_CAPABILITY = 17,
  OP_ENTRY_POINT = 15,
  OP_DECORATE = 71,
  OP_MEMBER_DECORATE = 72,
  OP_TYPE_POINTER = 32,
  OP_VARIABLE = 59,
  OP_EXECUTION_MODE = 16,
  DEC_BUILTIN = 11,
  DEC_OFFSET = 35,
  DEC_XFB_BUFFER = 36,
  DEC_XFB_STRIDE = 37,
  BUILTIN_POSITION = 0,
  SC_OUTPUT = 3,
  CAP_TRANSFORM_FEEDBACK = 53,
  MODE_XFB = 11,
};

struct Found {
  size_t entry_end;  // word index after the last OpEntryPoint; 0 none
  u32 entry_id;
  size_t first_dec;  // word index of the first decoration; 0 none
  u32 var;           // the Position variable (0 none)
  u32 block;         // the block whose member is Position (0: the variable itself)
  u32 member;
};

// One pass over the instructions; 0 when an instruction's length is 0 or runs past the end.
int walk(const u32 *w, size_t n, Found *f) {
  u32 ptr_types[64];
  int nptr = 0;
  for (int pass = 0; pass < 2; pass++) {
    for (size_t i = 5; i < n;) {
      const u32 wc = w[i] >> 16, op = w[i] & 0xFFFF;
      if (wc == 0 || wc > n - i) return 0;
      if (pass == 0) {
        if (op == OP_ENTRY_POINT && wc >= 3) {
          if (!f->entry_end) f->entry_id = w[i + 2];
          f->entry_end = i + wc;
        } else if ((op == OP_DECORATE || op == OP_MEMBER_DECORATE) && !f->first_dec) {
          f->first_dec = i;
        }
        if (op == OP_DECORATE && wc >= 4 && w[i + 2] == DEC_BUILTIN && w[i + 3] == BUILTIN_POSITION && !f->var &&
            !f->block) {
          f->var = w[i + 1];
        } else if (op == OP_MEMBER_DECORATE && wc >= 5 && w[i + 3] == DEC_BUILTIN && w[i + 4] == BUILTIN_POSITION &&
                   !f->var && !f->block) {
          f->block = w[i + 1];
          f->member = w[i + 2];
        }
      } else if (f->block && !f->var) {
        // The Output variable whose pointer type points at the block.
        if (op == OP_TYPE_POINTER && wc >= 4 && w[i + 2] == SC_OUTPUT && w[i + 3] == f->block && nptr < 64) {
          ptr_types[nptr++] = w[i + 1];
        } else if (op == OP_VARIABLE && wc >= 4 && w[i + 3] == SC_OUTPUT) {
          for (int k = 0; k < nptr; k++)
            if (ptr_types[k] == w[i + 1]) f->var = w[i + 2];
        }
      }
      i += wc;
    }
    if (!f->block) break;
  }
  return 1;
}

}  // namespace

u32 *mv_xfb_patch(const u32 *words, size_t nwords, size_t *out_words) {
  if (!words || nwords <= 5 || words[0] != 0x07230203u) return nullptr;
  Found f{};
  if (!walk(words, nwords, &f)) return nullptr;
  if (!f.entry_end || !f.first_dec || !f.var) return nullptr;
  if (f.first_dec < f.entry_end) return nullptr;  // decorations before the entry point: not a valid layout
  const size_t extra = 2 + 4 + 4 + (f.block ? 5 : 4) + 3;
  u32 *o = (u32 *)malloc((nwords + extra) * sizeof(u32));
  if (!o) return nullptr;
  size_t k = 0;
  auto put = [&](std::initializer_list<u32> l) {
    for (u32 x : l) o[k++] = x;
  };
  auto copy = [&](size_t from, size_t to) {
    memcpy(o + k, words + from, (to - from) * sizeof(u32));
    k += to - from;
  };
  copy(0, 5);
  put({(2u << 16) | OP_CAPABILITY, CAP_TRANSFORM_FEEDBACK});
  copy(5, f.entry_end);
  put({(3u << 16) | OP_EXECUTION_MODE, f.entry_id, MODE_XFB});
  copy(f.entry_end, f.first_dec);
  put({(4u << 16) | OP_DECORATE, f.var, DEC_XFB_BUFFER, 0});
  put({(4u << 16) | OP_DECORATE, f.var, DEC_XFB_STRIDE, 16});
  if (f.block)
    put({(5u << 16) | OP_MEMBER_DECORATE, f.block, f.member, DEC_OFFSET, 0});
  else
    put({(4u << 16) | OP_DECORATE, f.var, DEC_OFFSET, 0});
  copy(f.first_dec, nwords);
  *out_words = k;
  return o;
}
