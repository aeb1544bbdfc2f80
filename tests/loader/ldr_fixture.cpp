/*
 * Places written modules in the test process by two routes: whole, through ldr_place, or segment
 * by segment without parsing, so that a test can call the parser itself. Both take their addresses
 * from one counter that moves only upwards, and word_at reads back what the loader left in the
 * image.
 */
#include "tests/loader/ldr_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/plat_vm.h"

u64 test_area(u64 size) {
  static u64 next = 0x5A0000000000ull;
  size = (size + 0xFFFF) & ~0xFFFFull;
  for (;;) {
    u64 at = next;
    // Moves on before the reservation is tried, so a range that is taken is skipped. The step is
    // size rounded up to 1 GiB: 0x20000 bytes move next by 0x40000000.
    next += (size + 0x3FFFFFFF) & ~0x3FFFFFFFull;
    if (plat_mem_reserve(at, size, 0)) return at;
  }
}

void place_all(Placed *p, const std::vector<xemw::Builder *> &mods) {
  for (size_t i = 0; i < mods.size(); ++i) {
    p->out.push_back(mods[i]->write());
  }
  for (size_t i = 0; i < mods.size(); ++i) {
    const xemw::Output &o = p->out[i];
    RtGameModule gm{mods[i]->name().c_str(), test_area(o.image_size), o.image_size, nullptr, nullptr, nullptr};
    ldr_place(&p->set.mods[i], gm, o.file.data(), o.file.size(), &p->game);
  }
  p->set.nmods = (int)mods.size();
}

void place_raw(Mod *m, const char *name, const xemw::Output &o) {
  Seg seg[3];
  u64 image = xem_segments(o.file.data(), o.file.size(), name, seg);
  u64 base = test_area(image);
  ASSERT_TRUE(plat_mem_commit(base, image));
  for (int i = 0; i < 3; ++i) xem_segment(o.file.data(), seg[i], reinterpret_cast<u8 *>(base + seg[i].mem_off), name, i);
  m->pub.name = name;
  m->pub.base = base;
  m->pub.size = image;
  m->pub.data_off = seg[2].mem_off;
  m->pub.text_end = seg[0].mem_off + seg[0].size;
}

u64 word_at(const Mod &m, u64 off) {
  u64 v;
  memcpy(&v, reinterpret_cast<const void *>(m.pub.base + off), 8);
  return v;
}

void add_basics(xemw::Builder &b) {
  xemw::Ref f = b.plain_function("f", "");
  b.define("f", f, xemw::TYPE_FUNC, 16);
  xemw::Ref obj = b.zeros(xemw::DATA, 16, 8, 0, "obj");
  b.define("obj", obj, xemw::TYPE_OBJECT, 16);
}
