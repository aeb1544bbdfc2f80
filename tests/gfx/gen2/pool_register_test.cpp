// Pool registrations without objects of their own: an image in a texture slot, a sampler
// builder's parameters in a sampler slot.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/gfx/texobj/rec_backend.h"
#include "tests/gfx/texobj/tex_util.h"

namespace {

// Calls the pool entries with guest-style arguments and checks what reaches the recording back
// end. `rec_calls()` lists each registration with its kind, slot id, object and view, so a test
// makes its calls first and then reads the list in call order.
class Gen2PoolRegister : public RecTest {};

TEST_F(Gen2PoolRegister, ImageTakesATextureSlot) {
  alignas(16) u8 pool[32] = {};
  Tex t;
  alignas(16) u8 view[64] = {};
  call("qgxTexturePoolRegisterImage", pool, {kJunk | 17, addr(&t), addr(view)});
  // The slot is a signed 32-bit number, so 0xFFFFFFFF arrives as -1, and a view address of 0
  // arrives as a null pointer.
  call("qgxTexturePoolRegisterImage", pool, {0xFFFFFFFFu, addr(&t), 0});
  ASSERT_EQ(rec_calls().size(), 2u);
  EXPECT_EQ(rec_calls()[0].what, 't');
  EXPECT_EQ(rec_calls()[0].id, 17);
  EXPECT_EQ(rec_calls()[0].obj, &t.rec);
  EXPECT_EQ((const void *)rec_calls()[0].view, (const void *)view);
  EXPECT_EQ(rec_calls()[1].id, -1);
  EXPECT_EQ(rec_calls()[1].view, nullptr);
}

TEST_F(Gen2PoolRegister, SamplerBuilderFillsASamplerSlotWithItsParameters) {
  alignas(16) u8 pool[32] = {};
  alignas(16) union {
    samp_builder_t rec;
    u8 bytes[96];
  } b;
  memset(b.bytes, 0, sizeof b.bytes);
  b.rec.dev = 0x1111;
  b.rec.p.minf = 3;
  b.rec.p.aniso = 8.0f;
  call("qgxSamplerPoolRegisterSamplerBuilder", pool, {kJunk | 5, addr(&b)});
  ASSERT_EQ(rec_calls().size(), 1u);
  EXPECT_EQ(rec_calls()[0].what, 's');
  EXPECT_EQ(rec_calls()[0].id, 5);
  // The back end gets the address of the parameters inside the builder itself, not of the
  // builder's start or of a copy.
  ASSERT_EQ(rec_calls()[0].obj, &b.rec.p);
  const samp_par *p = (const samp_par *)rec_calls()[0].obj;
  EXPECT_EQ(p->minf, 3);
  EXPECT_EQ(p->aniso, 8.0f);
}

}  // namespace
