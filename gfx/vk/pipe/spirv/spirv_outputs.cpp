// Vertex outputs that a fragment shader reads and the vertex shader never writes.
#include <atomic>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/pipe/spirv/spirv_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

// Adds an initialised Output variable to a module for each location set in a mask. read_decls
// finds the first entry point, the annotations, the first function and the types that can be
// reused. Adder then collects new words in three separate lists, since SPIR-V wants interface ids,
// decorations and declarations in different sections, and spirv_add_outputs splices them into a
// copy in that order. New ids start at the old bound, and the counter's final value becomes the
// new one. A refusal gives null and is logged once.
struct Vec {
  u32 id, comp, count;
};
struct Ptr {
  u32 id, pointee;
};

// What the declarations before the first function hold, and where the new words go.
struct Decls {
  size_t entry = 0, entry_wc = 0;
  size_t ann_first = 0, ann_end = 0;
  size_t func = 0;
  u32 scalar[3] = {0, 0, 0};  // float, signed, unsigned 32-bit types
  Vec vec[64];
  u32 nvec = 0;
  Ptr ptr[64];
  u32 nptr = 0;
};

bool read_decls(const u32 *words, size_t n, Decls &d) {
  SpvWalk k(words, n);
  SpvInst i;
  while (k.next(i)) {
    if (i.op == SPV_OP_FUNCTION) {
      d.func = i.at;
      break;
    }
    if (i.op == SPV_OP_ENTRY_POINT && !d.entry) {
      d.entry = i.at;
      d.entry_wc = i.wc;
    } else if (spv_is_annotation(i.op)) {
      if (!d.ann_first) d.ann_first = i.at;
      d.ann_end = i.at + i.wc;
    } else if (i.op == SPV_OP_TYPE_FLOAT && i.wc >= 3 && i.w[2] == 32 && !d.scalar[0]) {
      d.scalar[0] = i.w[1];
    } else if (i.op == SPV_OP_TYPE_INT && i.wc >= 4 && i.w[2] == 32) {
      u32 s = i.w[3] ? 1 : 2;
      if (!d.scalar[s]) d.scalar[s] = i.w[1];
    } else if (i.op == SPV_OP_TYPE_VECTOR && i.wc >= 4 && d.nvec < 64) {
      d.vec[d.nvec++] = {i.w[1], i.w[2], i.w[3]};
    } else if (i.op == SPV_OP_TYPE_POINTER && i.wc >= 4 && i.w[2] == SPV_SC_OUTPUT && d.nptr < 64) {
      d.ptr[d.nptr++] = {i.w[1], i.w[3]};
    }
  }
  if (k.bad || !d.entry || !d.ann_first || !d.func) return false;
  // spirv_add_outputs copies the stretches between these positions; if they were out of order, the
  // unsigned lengths would wrap.
  return d.entry < d.ann_first && d.ann_end <= d.func;
}

// Builds the new declarations; false when a table is full.
struct Adder {
  Decls &d;
  u32 next_id;
  std::vector<u32> decls, decorations, iface;
  u32 zero[3] = {0, 0, 0}, one[3] = {0, 0, 0};

  u32 fresh() { return next_id++; }
  // The opcode stands in for word 0, so the list's size is the word count: {SPV_OP_TYPE_FLOAT, id,
  // 32} becomes 0x00030016, id, 32.
  void emit(std::initializer_list<u32> w) {
    decls.push_back(spv_word0((u32)w.size(), *w.begin()));
    decls.insert(decls.end(), w.begin() + 1, w.end());
  }
  u32 scalar(u32 t) {
    if (!d.scalar[t]) {
      d.scalar[t] = fresh();
      if (t == 0)
        emit({SPV_OP_TYPE_FLOAT, d.scalar[t], 32});
      else
        emit({SPV_OP_TYPE_INT, d.scalar[t], 32, t == 1 ? 1u : 0u});
    }
    return d.scalar[t];
  }
  bool add(u32 loc, u32 t, u32 c) {
    u32 s = scalar(t);
    u32 value = s;
    if (c > 1) {
      value = 0;
      for (u32 j = 0; j < d.nvec && !value; ++j)
        if (d.vec[j].comp == s && d.vec[j].count == c) value = d.vec[j].id;
      if (!value) {
        // A full table may have left out one of the module's own vector types, and SPIR-V forbids
        // declaring the same one twice.
        if (d.nvec == 64) return false;
        value = fresh();
        d.vec[d.nvec++] = {value, s, c};
        emit({SPV_OP_TYPE_VECTOR, value, s, c});
      }
    }
    u32 ptr = 0;
    for (u32 j = 0; j < d.nptr && !ptr; ++j)
      if (d.ptr[j].pointee == value) ptr = d.ptr[j].id;
    if (!ptr) {
      if (d.nptr == 64) return false;
      ptr = fresh();
      d.ptr[d.nptr++] = {ptr, value};
      emit({SPV_OP_TYPE_POINTER, ptr, SPV_SC_OUTPUT, value});
    }
    u32 init = fresh();
    if (c == 4) {
      // For floats the initial value is (0, 0, 0, 1), as 0x3F800000 is 1.0. The two constants are
      // made once per scalar type and shared by later outputs.
      if (!zero[t]) {
        zero[t] = fresh();
        emit({SPV_OP_CONSTANT, s, zero[t], 0});
        one[t] = fresh();
        emit({SPV_OP_CONSTANT, s, one[t], 0x3F800000});
      }
      emit({SPV_OP_CONSTANT_COMPOSITE, value, init, zero[t], zero[t], zero[t], one[t]});
    } else {
      emit({SPV_OP_CONSTANT_NULL, value, init});
    }
    u32 var = fresh();
    emit({SPV_OP_VARIABLE, ptr, var, SPV_SC_OUTPUT, init});
    decorations.insert(decorations.end(), {spv_word0(4, SPV_OP_DECORATE), var, SPV_DEC_LOCATION, loc});
    iface.push_back(var);
    return true;
  }
};

std::atomic<bool> add_failed_logged{false};

u32 *refuse(u32 missing) {
  if (!add_failed_logged.exchange(true)) rt_log("vk_pipeline: cannot add missing vertex outputs (mask %#x)", missing);
  return nullptr;
}

}  // namespace

u32 *spirv_add_outputs(const u32 *words, size_t n, u32 missing, const GfxShaderIo *io, size_t *out_n) {
  if (!missing) return nullptr;
  Decls d;
  if (!spv_well_formed(words, n) || spv_bound(words) >= SPV_ID_CAP || !read_decls(words, n, d)) return refuse(missing);
  Adder a{d, spv_bound(words)};
  for (u32 loc = 0; loc < 32; ++loc) {
    // A mask of 0x5 adds locations 0 and 2.
    if (!(missing >> loc & 1)) continue;
    // Without `io` the output is a float vec4, and a type or count out of range falls back to
    // float or to 4. When given, `io` must have an entry for each set bit.
    u32 t = io ? io[loc].type : 0;
    u32 c = io ? io[loc].comps : 4;
    if (t > 2) t = 0;
    if (c == 0 || c > 4) c = 4;
    if (!a.add(loc, t, c)) return refuse(missing);
  }
  // An instruction's word count has 16 bits, so a longer entry point could not be encoded.
  if (d.entry_wc + a.iface.size() > 0xFFFF) return refuse(missing);
  SpvOut o(n + a.decls.size() + a.decorations.size() + a.iface.size());
  o.put(words, 3);
  o.put(a.next_id);
  o.put(words[4]);
  o.put(words + 5, d.entry - 5);
  // Interface ids are the last operands of OpEntryPoint, so the new ones are appended, and of the
  // existing words only the first, which holds the word count, changes.
  o.put(spv_word0((u32)(d.entry_wc + a.iface.size()), SPV_OP_ENTRY_POINT));
  o.put(words + d.entry + 1, d.entry_wc - 1);
  o.put(a.iface.data(), a.iface.size());
  size_t after_entry = d.entry + d.entry_wc;
  o.put(words + after_entry, d.ann_end - after_entry);
  o.put(a.decorations.data(), a.decorations.size());
  o.put(words + d.ann_end, d.func - d.ann_end);
  o.put(a.decls.data(), a.decls.size());
  o.put(words + d.func, n - d.func);
  return o.take(out_n);
}
