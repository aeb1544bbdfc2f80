// The reflection text and the module scan read into a shader.
#include <cstring>

#include "tests/pipe/store/store_world.h"

namespace {

// Holds the one owning pointer to a shader and frees it at the end of the scope, also when an
// ASSERT leaves the test early. Keep one Owned per shader, since a copy would free it a second
// time.
struct Owned {
  GfxShader *s;
  explicit Owned(GfxShader *p) : s(p) {}
  ~Owned() { shader_free(s); }
  // The reference points into the shader's own array, so it must not outlive this object. The kind
  // must hold more than i entries.
  const GfxShaderRes &res(int kind, int i = 0) const {
    const GfxShaderRes *r = nullptr;
    EXPECT_GT(gfx_shader_resources(s, kind, &r), i);
    return r[i];
  }
};

struct StageCase {
  const char *json;
  int stage, mesh;
};

TEST(Reflect, StageAndMeshKind) {
  // Task and mesh programs keep stage 0 and are told apart by the mesh kind alone. The name must
  // match in full, so "meshy" gives 0 and 0, and with two stage keys the first one counts.
  const StageCase cases[] = {
      {R"({"stage":"vs"})", 0, 0},
      {R"({"stage":  "ps"})", 4, 0},
      {"{\"stage\":\n\t\"cs\"}", 5, 0},
      {R"({"stage":"task"})", 0, 1},
      {R"({"stage":"mesh"})", 0, 2},
      {R"({"stage":"meshy"})", 0, 0},
      // The reader needs the colon right after the key.
      {R"({"stage" : "cs"})", 0, 0},
      {R"({"stage":"ps", "stage":"cs"})", 4, 0},
  };
  for (const StageCase &c : cases) {
    Owned o(raw_shader(c.json));
    EXPECT_EQ(gfx_shader_stage(o.s), c.stage) << c.json;
    EXPECT_EQ(gfx_shader_mesh_kind(o.s), c.mesh) << c.json;
  }
}

struct SlotCase {
  const char *name;
  const char *json;  // one texture or image object
  int kind;
  int slot;
  bool compute;      // with the compute layout {t0 2, t1 1, t2 3, t3 2, t4 4}
};

// Compute layout: b = 16 + 16 = 32 bytes; ubo records to 64, ssbo to 80, textures 80..104,
// images 104..120.
const u8 kLayout[5] = {2, 1, 3, 2, 4};

// Handles are word offsets into the bank and each texture or image takes 8 bytes. Handle 10 is
// byte 40, and with textures from byte 32 that is slot (40 - 32) / 8 = 1; handle 72 is byte 288,
// just past slot 31. With the compute layout, handle 22 is byte 88 and gives (88 - 80) / 8 = 1.
// Byte 104 ends the textures and begins the images, so handle 26 is -1 as a texture but 0 as an
// image. Handle 65546 is 65536 + 10 and reads as 10.
const SlotCase kSlots[] = {
    {"texture_byte_40", R"({"cbuf_slot":2,"handle":10})", GFX_RES_TEX, 1, false},
    {"texture_byte_288_out", R"({"cbuf_slot":2,"handle":72})", GFX_RES_TEX, -1, false},
    {"texture_byte_28_out", R"({"handle":7})", GFX_RES_TEX, -1, false},
    {"separate_byte_360", R"({"cbuf_slot":2,"handle":90,"separate":true})", GFX_RES_TEX, 0, false},
    {"separate_byte_40_out", R"({"handle":10,"separate":true})", GFX_RES_TEX, -1, false},
    {"separate_false_is_plain", R"({"handle":10,"separate":false})", GFX_RES_TEX, 1, false},
    {"image_byte_320", R"({"cbuf_slot":2,"handle":80})", GFX_RES_IMG, 4, false},
    {"image_byte_360_out", R"({"handle":90})", GFX_RES_IMG, -1, false},
    {"other_bank", R"({"cbuf_slot":3,"handle":10})", GFX_RES_TEX, -1, false},
    {"bank0_without_layout", R"({"cbuf_slot":0,"handle":20})", GFX_RES_TEX, -1, false},
    {"compute_texture_1", R"({"cbuf_slot":0,"handle":22})", GFX_RES_TEX, 1, true},
    {"compute_texture_past", R"({"cbuf_slot":0,"handle":26})", GFX_RES_TEX, -1, true},
    {"compute_image_0", R"({"cbuf_slot":0,"handle":26})", GFX_RES_IMG, 0, true},
    {"compute_image_1", R"({"cbuf_slot":0,"handle":28})", GFX_RES_IMG, 1, true},
    {"compute_image_past", R"({"cbuf_slot":0,"handle":30})", GFX_RES_IMG, -1, true},
    {"handle_wraps_to_16_bits", R"({"handle":65546})", GFX_RES_TEX, 1, false},
};

class SlotTable : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotTable, SlotOfHandle) {
  const SlotCase &c = GetParam();
  // The stage is "cs" in every row, also in those without a layout, so it is the layout pointer
  // that decides whether bank 0 handles are resolved.
  std::string json = std::string(R"({"stage":"cs",")") + (c.kind == GFX_RES_TEX ? "textures" : "images") +
                     "\":[" + c.json + "]}";
  Owned o(raw_shader(json, {}, c.compute ? kLayout : nullptr));
  EXPECT_EQ(o.res(c.kind).slot, c.slot);
}

INSTANTIATE_TEST_SUITE_P(Reflect, SlotTable, ::testing::ValuesIn(kSlots),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Reflect, StorageBufferHandleMovesIntoSupportBankForCompute) {
  // Offsets are in words. Offset 13 is byte 52, which is 20 bytes into the records at 32; rounded
  // down to a 16-byte record that is 16, so the handle becomes (528 + 16) / 4 = 136. Bytes outside
  // 32..80 keep their offset as the handle.
  const struct {
    int cb_slot, offset;
    bool compute;
    int handle;
  } cases[] = {
      {0, 8, true, (528 + 0) / 4},       // byte 32: first uniform record
      {0, 13, true, (528 + 16) / 4},     // byte 52: second record, rounded to it
      {0, 16, true, (784 + 0) / 4},      // byte 64: the storage record
      {0, 20, true, 20},                 // byte 80: past the records
      {0, 4, true, 4},                   // byte 16: before them
      {1, 8, true, 8},                   // another bank
      {0, 8, false, 8},                  // no compute layout
  };
  for (const auto &c : cases) {
    std::string json = R"({"stage":"cs","sbufs":[{"binding":3,"cb_slot":)" + std::to_string(c.cb_slot) +
                       R"(,"cb_offset":)" + std::to_string(c.offset) + "}]}";
    Owned o(raw_shader(json, {}, c.compute ? kLayout : nullptr));
    EXPECT_EQ(o.res(GFX_RES_SSBO).handle, c.handle) << json;
    // The bank number is reported as written even when the handle has moved.
    EXPECT_EQ(o.res(GFX_RES_SSBO).cbuf_slot, c.cb_slot);
  }
}

TEST(Reflect, FieldsDefaultsAndWidths) {
  Owned o(raw_shader(R"({"stage":"ps",
    "cbufs":[{"binding":65537,"slot":70000,"flags":258}, {}],
    "sbufs":[{"binding":4}],
    "textures":[{"binding":5,"type":258,"format":"R11G11B10Float","separate":true,"array":4},
                {"format":"R8G8B8A8Unormal"}, {"binding": "x", "slot": null}],
    "images":[{"format":"R32Uint","cbuf_slot":-1}]})"));
  // Values are cut to the width of their field: 65537 becomes 1 and 70000 becomes 4464 in 16 bits,
  // and 258 becomes 2 in the 8 bits of flags. A texture's type is wider and keeps 258.
  const GfxShaderRes &u = o.res(GFX_RES_UBO);
  EXPECT_EQ(u.binding, 1);
  EXPECT_EQ(u.slot, (int16_t)70000);
  EXPECT_EQ(u.flags, 2);
  EXPECT_EQ(u.count, 1);
  EXPECT_EQ(u.cbuf_slot, 0);
  EXPECT_EQ(o.res(GFX_RES_UBO, 1).slot, -1);
  // Absent keys do not share one default: the storage buffer's bank is -1 while its handle is 0,
  // and the uniform buffer's bank above is 0.
  EXPECT_EQ(o.res(GFX_RES_SSBO).cbuf_slot, -1);
  EXPECT_EQ(o.res(GFX_RES_SSBO).handle, 0);
  const GfxShaderRes &t = o.res(GFX_RES_TEX);
  EXPECT_EQ(t.binding, 5);
  EXPECT_EQ(t.type, 258);
  EXPECT_EQ(t.format, 39);
  EXPECT_EQ(t.separate, 1);
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(o.res(GFX_RES_TEX, 1).format, 0);
  EXPECT_EQ(o.res(GFX_RES_TEX, 1).count, 1);
  // A string where a number belongs reads as 0; the object still takes its place in the list.
  EXPECT_EQ(o.res(GFX_RES_TEX, 2).binding, 0);
  EXPECT_EQ(o.res(GFX_RES_IMG).format, 11);
  // A kind outside the table gives a count of 0, and the out pointer may be null.
  EXPECT_EQ(gfx_shader_resources(o.s, 4, nullptr), 0);
  EXPECT_EQ(gfx_shader_resources(o.s, -1, nullptr), 0);
}

TEST(Reflect, KeysOfAnObjectStayInsideIt) {
  // The first texture has no handle, while its neighbour has 10 and the outer object 11. A search
  // that ran past the closing brace would pick up one of those instead of the default 0.
  Owned o(raw_shader(R"({"stage":"vs","textures":[{"binding":1},{"handle":10,"binding":2}] "handle":11})"));
  ASSERT_EQ(gfx_shader_resources(o.s, GFX_RES_TEX, nullptr), 2);
  EXPECT_EQ(o.res(GFX_RES_TEX, 0).handle, 0);
  EXPECT_EQ(o.res(GFX_RES_TEX, 1).handle, 10);
  EXPECT_EQ(o.res(GFX_RES_TEX, 1).binding, 2);
}

TEST(Reflect, SpecialisationWords) {
  // A pair packs into one word, the first number in the high half and the second in the low 16
  // bits: [1, 64] is 0x10040, and 65540 leaves 4. The sign is dropped, so -8 gives 8. Entries that
  // are not exactly two plain numbers are skipped and the walk goes on after them; a list without
  // its closing bracket keeps the pairs already complete.
  const struct {
    const char *spec;
    std::vector<u32> words;
  } cases[] = {
      {"[[1, 64], [3], [2, 8, 9]]", {0x10040}},
      {"[[2,-8],[0,65540]]", {0x20008, 0x4}},
      {"[]", {}},
      {"[[1,2],[[3,4]],[5,6]]", {0x10002, 0x50006}},
      {"[[1,2]", {0x10002}},
      {"7", {}},
  };
  for (const auto &c : cases) {
    Owned o(raw_shader(std::string(R"({"stage":"vs","spec":)") + c.spec + "}"));
    const u32 *w = nullptr;
    int n = gfx_shader_spec(o.s, &w);
    EXPECT_EQ(std::vector<u32>(w, w + n), c.words) << c.spec;
  }
}

TEST(Reflect, FirstStoreOnlyForCompute) {
  // Both texts carry the same value, so the differing results come from the stage.
  Owned cs(raw_shader(R"({"stage":"cs","first_store":3})"));
  Owned ps(raw_shader(R"({"stage":"ps","first_store":3})"));
  EXPECT_EQ(gfx_shader_first_store(cs.s), 3);
  EXPECT_EQ(gfx_shader_first_store(ps.s), 0);
}

struct IoWant {
  int loc;
  u8 type, comps, packed;
};

// Builds the mask from the wanted locations and compares it last, so a location the module has but
// the table lacks fails too. For io.vert inputs 0, 1, 2 and 4 give 0x17. Entries of locations that
// are not wanted are not looked at, as the caller's arrays start uninitialised.
void expect_io(u32 mask, const GfxShaderIo *io, const std::vector<IoWant> &want, const char *what) {
  u32 m = 0;
  for (const IoWant &w : want) {
    m |= 1u << w.loc;
    EXPECT_EQ(io[w.loc].type, w.type) << what << " location " << w.loc;
    EXPECT_EQ(io[w.loc].comps, w.comps) << what << " location " << w.loc;
    EXPECT_EQ(io[w.loc].packed, w.packed) << what << " location " << w.loc;
  }
  EXPECT_EQ(mask, m) << what;
}

// The compute module has neither inputs nor outputs, so both its masks must be 0.
TEST(Reflect, ModuleInputsAndOutputs) {
  const struct {
    const char *module;
    std::vector<IoWant> in, out;
  } cases[] = {
      {"io.vert", {{0, 0, 3, 0}, {1, 1, 2, 0}, {2, 2, 4, 0}, {4, 0, 1, 1}}, {{0, 0, 4, 0}, {5, 1, 1, 0}, {6, 0, 2, 0}}},
      {"tex.frag", {{0, 0, 4, 0}, {3, 2, 1, 0}}, {{0, 0, 4, 0}, {1, 2, 4, 0}}},
      {"store.comp", {}, {}},
  };
  for (const auto &c : cases) {
    Owned o(raw_shader(reflection_text(c.module), words_of(module_bytes(c.module))));
    GfxShaderIo in[32], out[32];
    expect_io(gfx_shader_inputs(o.s, in), in, c.in, c.module);
    expect_io(gfx_shader_outputs(o.s, out), out, c.out, c.module);
  }
}

}  // namespace
