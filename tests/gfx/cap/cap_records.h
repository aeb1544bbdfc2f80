// Well-formed capture records of every type, as a recorder writes them: the checks' tests damage
// them one field at a time, and the capture fuzz target is seeded with them.
#pragma once

#include <cstring>
#include <vector>

#include "gfx/cap/cap.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/tex/qgx_tex.h"

struct CapRecBytes {
  u32 type;
  std::vector<u8> b;
};

template <class T>
void cap_put(std::vector<u8> &b, const T &v) {
  const u8 *p = reinterpret_cast<const u8 *>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// An RGBA8 2D texture whose layout is the one its description gives.
inline tex_t cap_test_tex(u32 w, u32 h, u64 serial, u64 mem, u32 levels = 1) {
  tex_t t = {};
  t.magic = QGX_TEX_MAGIC;
  t.d.target = 1;
  t.d.format = QGX_FORMAT_RGBA8;
  t.d.width = w;
  t.d.height = h;
  t.d.depth = 1;
  t.d.levels = levels;
  qgx_tex_layout(&t.d, &t.L);
  t.mem = mem;
  t.serial = serial;
  return t;
}

// One recording: BEGIN, SET_RT with one colour target, CLEAR_TEX, END; the texture pointers'
// offsets go to offs.
inline std::vector<u8> cap_test_stream(std::vector<u32> *offs) {
  alignas(8) u8 s[512] = {};
  u8 *at = s;
  at = static_cast<u8 *>(qgx_op_put(at, OP_BEGIN, 0));
  u8 *rt = at;
  at = static_cast<u8 *>(qgx_op_put(at, OP_SET_RT, sizeof(p_set_rt)));
  const i32 one = 1;
  memcpy(at, &one, 4);
  const u64 fake = 0x1000;  // replaced by the replay's pinned copy
  memcpy(rt + 16, &fake, 8);
  at = rt + reinterpret_cast<op_hdr *>(rt)->size;
  u8 *clear = at;
  qgx_op_put(at, OP_CLEAR_TEX, sizeof(p_clear_tex));
  memcpy(clear + 8, &fake, 8);
  at = clear + reinterpret_cast<op_hdr *>(clear)->size;
  qgx_op_put(at, OP_END, 0);
  at += 8;
  offs->assign({(u32)(rt - s + 16), (u32)(clear - s + 8)});
  return std::vector<u8>(s, at);
}

// A submit of one recording of cap_test_stream.
inline std::vector<u8> cap_test_submit(void) {
  std::vector<u32> offs;
  const std::vector<u8> s = cap_test_stream(&offs);
  std::vector<u8> b;
  cap_put(b, (i64)1);
  cap_put(b, (u64)s.size());
  cap_put(b, (i64)offs.size());
  b.insert(b.end(), s.begin(), s.end());
  for (u32 o : offs) cap_put(b, o);
  cap_put(b, cap_test_tex(64, 32, 7, 0x8000001000ull));
  cap_put(b, cap_test_tex(16, 16, 8, 0));
  return b;
}

// One record of every type but the end, their guest ranges at guest.
inline std::vector<CapRecBytes> cap_test_records(u64 guest) {
  std::vector<CapRecBytes> r;
  auto add = [&](u32 type) -> std::vector<u8> & {
    r.push_back({type, {}});
    return r.back().b;
  };
  CapMeta m = {};
  m.magic = CAP_MAGIC;
  m.version = CAP_VERSION;
  m.first_frame = 3;
  m.frames = 1;
  cap_put(add(CAP_META), m);
  std::vector<u8> &mem = add(CAP_MEM);
  cap_put(mem, guest);
  cap_put(mem, (u64)64);
  mem.resize(mem.size() + 64, 0xAB);
  cap_put(add(CAP_ZERO), guest + 4096);
  cap_put(r.back().b, (u64)4096);
  cap_put(add(CAP_POOL_INIT), guest);
  std::vector<u8> &mapv = add(CAP_MAPV);
  cap_put(mapv, guest);
  cap_put(mapv, (i64)1);
  cap_put(mapv, qgx_mapping_t{0, 0, 0, 0x10000, 0, 0});
  cap_put(add(CAP_TEXREG), CapTexReg{5, 0, cap_test_tex(64, 32, 7, 0x8000001000ull), {}});
  std::vector<u8> &samp = add(CAP_SAMPREG);
  cap_put(samp, (u32)2);
  cap_put(samp, samp_par{});
  CapWtex w = {};
  w.t = cap_test_tex(64, 32, 7, 0x8000001000ull);
  w.r = {0, 0, 0, 4, 2, 1};
  w.row = 16;
  w.img = 32;
  w.bytes = 32;
  std::vector<u8> &wt = add(CAP_WTEX);
  cap_put(wt, w);
  wt.resize(wt.size() + 32, 0x11);
  add(CAP_SUBMIT) = cap_test_submit();
  CapPresent p = {};
  p.t = cap_test_tex(64, 32, 7, 0x8000001000ull);
  p.has_crop = 1;
  p.crop[2] = 64;
  p.crop[3] = 32;
  cap_put(add(CAP_PRESENT), p);
  cap_put(add(CAP_FRAME), (u64)3);
  cap_put(add(CAP_GWRITTEN), guest);
  cap_put(r.back().b, (u64)16);
  add(CAP_FINISH);
  std::vector<u8> &gm = add(CAP_GPUMEM);
  cap_put(gm, (u64)0x8000000000ull);
  cap_put(gm, (u64)8);
  gm.resize(gm.size() + 8, 1);
  std::vector<u8> &sp = add(CAP_SPARSE);
  cap_put(sp, (u64)16);
  cap_put(sp, (u64)4);
  sp.resize(sp.size() + 20, 2);
  cap_put(add(CAP_TEXREL), cap_test_tex(16, 16, 8, 0));
  cap_put(add(CAP_PROGREL), (u64)0x1234);
  cap_put(add(CAP_POOL_FINI), guest);
  return r;
}

// The records as a capture's decompressed bytes, headers included, with the end record.
inline std::vector<u8> cap_test_bytes(const std::vector<CapRecBytes> &rs) {
  std::vector<u8> out;
  for (const CapRecBytes &r : rs) {
    cap_put(out, CapHdr{r.type, 0, r.b.size()});
    out.insert(out.end(), r.b.begin(), r.b.end());
  }
  cap_put(out, CapHdr{CAP_END, 0, 0});
  return out;
}
