// Damaged prepared files: each is refused with a line naming the file and the cause, and the
// module scan, given the same words unchecked, reads nothing outside them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gfx/vk/pipe/store/spirv_words.h"
#include "tests/pipe/store/store_world.h"

namespace {

struct Files {
  std::string json;
  std::vector<u8> spv;
  bool spv_missing = false;
  std::string file = "spv";  // the file the line names: "spv" or "json"
  std::string cause;
};

using Mutate = void (*)(Files &f);

struct DamageCase {
  const char *name;
  Mutate mutate;
};

std::vector<u32> W(const Files &f) { return words_of(f.spv); }

void set_words(Files &f, const std::vector<u32> &w) { f.spv = bytes_of(w); }

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

// Modules whose words are there but damaged.
const DamageCase kModuleDamage[] = {
    {"truncated_header", [](Files &f) {
       f.spv.resize(19);
       f.cause = "it has 19 bytes, fewer than the 20 of a SPIR-V header";
     }},
    {"partial_word", [](Files &f) {
       size_t n = f.spv.size() - 2;
       f.spv.resize(n);
       f.cause = fmt("its %zu bytes are not a whole number of 32-bit words", n);
     }},
    {"byte_swapped_magic", [](Files &f) {
       auto w = W(f);
       w[0] = __builtin_bswap32(w[0]);
       set_words(f, w);
       f.cause = "its first word 0x03022307 is not the SPIR-V magic number 0x07230203";
     }},
    {"id_bound_zero", [](Files &f) {
       auto w = W(f);
       w[3] = 0;
       set_words(f, w);
       f.cause = "its id bound is 0";
     }},
    {"zero_word_count", [](Files &f) {
       auto w = W(f);
       w[5] &= 0xFFFF;
       set_words(f, w);
       f.cause = fmt("the instruction at word 5 (opcode %u) has a word count of 0", w[5]);
     }},
    {"count_past_the_end", [](Files &f) {
       auto w = W(f);
       size_t at = find_op(w, SPV_OP_DECORATE, SPV_DEC_LOCATION);
       w[at] = (0xFFFFu << 16) | SPV_OP_DECORATE;
       set_words(f, w);
       f.cause = fmt("the instruction at word %zu (opcode 71, 65535 words) runs past the end at word %zu", at,
                     w.size());
     }},
    {"cut_inside_the_last_instruction", [](Files &f) {
       auto w = W(f);
       size_t last = 5;
       for (size_t i = 5; i < w.size(); i += w[i] >> 16) last = i;
       u32 count = w[last] >> 16;
       u32 op = w[last] & 0xFFFF;
       // Add a word to the instruction's count instead when it is a single word.
       if (count == 1) w[last] = (2u << 16) | op, count = 2;
       else w.resize(last + count - 1);
       set_words(f, w);
       f.cause = fmt("the instruction at word %zu (opcode %u, %u words) runs past the end at word %zu", last, op,
                     count, w.size());
     }},
    {"location_without_its_number", [](Files &f) {
       auto w = W(f);
       size_t at = find_op(w, SPV_OP_DECORATE, SPV_DEC_LOCATION);
       // Three words, the fourth turned into a one-word no-op so the stream stays whole.
       w[at] = (3u << 16) | SPV_OP_DECORATE;
       w[at + 3] = (1u << 16) | 0;
       set_words(f, w);
       f.cause = fmt("OpDecorate at word %zu has 3 words, fewer than the 4 it needs", at);
     }},
    {"short_type_vector", [](Files &f) {
       auto w = W(f);
       size_t at = find_op(w, SPV_OP_TYPE_VECTOR);
       w[at] = (3u << 16) | SPV_OP_TYPE_VECTOR;
       w[at + 3] = (1u << 16) | 0;
       set_words(f, w);
       f.cause = fmt("OpTypeVector at word %zu has 3 words, fewer than the 4 it needs", at);
     }},
    {"decorated_id_out_of_range", [](Files &f) {
       auto w = W(f);
       size_t at = find_op(w, SPV_OP_DECORATE, SPV_DEC_LOCATION);
       w[at + 1] = w[3];
       set_words(f, w);
       f.cause = fmt("OpDecorate at word %zu names id %u, not below the id bound %u", at, w[3], w[3]);
     }},
    {"pointee_out_of_range", [](Files &f) {
       auto w = W(f);
       size_t at = find_op(w, SPV_OP_TYPE_POINTER);
       w[at + 3] = 0xFFFFFFF0u;
       set_words(f, w);
       f.cause = fmt("OpTypePointer at word %zu names id 4294967280, not below the id bound %u", at, w[3]);
     }},
    {"variable_out_of_range", [](Files &f) {
       auto w = W(f);
       size_t at = find_op(w, SPV_OP_VARIABLE);
       w[at + 2] = w[3] + 7;
       set_words(f, w);
       f.cause = fmt("OpVariable at word %zu names id %u, not below the id bound %u", at, w[3] + 7, w[3]);
     }},
};

// Files that are missing, empty, or whose reflection text is damaged.
const DamageCase kFileDamage[] = {
    {"empty_module", [](Files &f) {
       f.spv.clear();
       f.cause = "it is empty";
     }},
    {"module_missing", [](Files &f) {
       f.spv_missing = true;
       f.cause = "it does not exist";
     }},
    {"reflection_nul_byte", [](Files &f) {
       f.json[5] = 0;
       f.file = "json";
       f.cause = "it holds a NUL byte at byte 5";
     }},
    {"reflection_not_an_object", [](Files &f) {
       f.json = "  [\"stage\": \"vs\"]\n";
       f.file = "json";
       f.cause = "it is not one JSON object (the text must begin with { and end with })";
     }},
    {"reflection_one_brace", [](Files &f) {
       f.json = " { ";
       f.file = "json";
       f.cause = "it is not one JSON object (the text must begin with { and end with })";
     }},
    {"reflection_without_stage", [](Files &f) {
       f.json = "{\"cbufs\": []}";
       f.file = "json";
       f.cause = "it has no \"stage\" key";
     }},
    {"reflection_unknown_stage", [](Files &f) {
       f.json = "{\"stage\": \"gs\"}";
       f.file = "json";
       f.cause = "its stage is none of \"vs\", \"ps\", \"cs\", \"task\", \"mesh\"";
     }},
    {"reflection_empty", [](Files &f) {
       f.json.clear();
       f.file = "json";
       f.cause = "it is empty";
     }},
};

class DamageTable : public StoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTable, RefusedWithFileAndCause) {
  Files f{reflection_text("io.vert"), module_bytes("io.vert")};
  GetParam().mutate(f);
  Program p = Program::make(7);
  std::string hex = p.hex();
  place(dir, hex, f.json, f.spv);
  if (f.spv_missing) remove((dir + "/" + hex + ".spv").c_str());
  testing::internal::CaptureStderr();
  GfxShader *s = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(gfx_shader_count(), 0);
  std::string path = dir + "/" + hex + (f.file == "json" ? ".res.json" : ".spv");
  EXPECT_NE(log.find("gfx_shader: cannot use " + path + ": " + f.cause + "\n"), std::string::npos) << log;
  // A damaged pair is still a miss of the program.
  EXPECT_NE(log.find("gfx_shader: no prepared SPIR-V " + hex + " (1 lookups so far)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Module, DamageTable, ::testing::ValuesIn(kModuleDamage),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(File, DamageTable, ::testing::ValuesIn(kFileDamage),
                         [](const auto &info) { return std::string(info.param.name); });

// Modules whose words are whole and name only ids below their bound, so the cheap checks pass,
// but which a driver must not be given: the validator refuses them. Each is one word changed.
struct ValidatorCase {
  const char *name;
  void (*edit)(std::vector<u32> &w);
};

const ValidatorCase kValidatorDamage[] = {
    {"id_bound_all_ones", [](std::vector<u32> &w) { w[3] = 0xFFFFFFFFu; }},
    {"vector_of_five", [](std::vector<u32> &w) { w[find_op(w, SPV_OP_TYPE_VECTOR) + 3] = 5; }},
    {"integer_of_seven_bits", [](std::vector<u32> &w) { w[find_op(w, SPV_OP_TYPE_INT) + 2] = 7; }},
    {"module_variable_of_function_class", [](std::vector<u32> &w) { w[find_op(w, SPV_OP_VARIABLE) + 3] = 7; }},
    {"pointer_to_itself", [](std::vector<u32> &w) {
       size_t at = find_op(w, SPV_OP_TYPE_POINTER);
       w[at + 3] = w[at + 1];
     }},
};

void PrintTo(const ValidatorCase &c, std::ostream *os) { *os << c.name; }

class ValidatorTable : public StoreTest, public ::testing::WithParamInterface<ValidatorCase> {};

// Refused once with the file and the validator's cause; the verdict is kept, so later lookups of
// the program neither read the files again nor log again.
TEST_P(ValidatorTable, RefusedOnceAndTheVerdictKept) {
  std::vector<u32> w = words_of(module_bytes("io.vert"));
  ASSERT_FALSE(w.empty());
  GetParam().edit(w);
  char cause[SHADER_CAUSE_MAX];
  std::vector<u8> bytes = bytes_of(w);
  ASSERT_EQ(shader_check_module(bytes.data(), bytes.size(), cause, sizeof cause), 1) << cause;
  Program p = Program::make(8);
  std::string hex = p.hex();
  place(dir, hex, reflection_text("io.vert"), bytes);
  testing::internal::CaptureStderr();
  GfxShader *s = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(gfx_shader_count(), 0);
  std::string path = dir + "/" + hex + ".spv";
  EXPECT_NE(log.find("gfx_shader: cannot use " + path + ": the validator refuses it: "), std::string::npos) << log;

  // Good files in their place are not read: the verdict stands for the process.
  place(dir, hex, reflection_text("io.vert"), module_bytes("io.vert"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), nullptr), nullptr);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("cannot use"), std::string::npos) << log;
  EXPECT_NE(log.find("gfx_shader: no prepared SPIR-V " + hex + " (2 lookups so far)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Module, ValidatorTable, ::testing::ValuesIn(kValidatorDamage),
                         [](const auto &info) { return std::string(info.param.name); });

// The compute form of a task or mesh program is held to the same rule.
TEST_F(StoreTest, ComputeFormsTheValidatorRefusesAreNotMade) {
  Program p = Program::make(9);
  std::string hex = p.hex();
  place(dir, hex, R"({"stage":"mesh"})", module_bytes("io.vert"));
  GfxShader *s = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(gfx_shader_mesh_kind(s), 2);
  std::vector<u32> w = words_of(module_bytes("store.comp"));
  w[3] = 0xFFFFFFFFu;
  std::vector<u8> bytes = bytes_of(w);
  std::string path = dir + "/" + hex + ".cs.spv";
  write_file(path, bytes.data(), bytes.size());
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_cs_variant(s), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gfx_shader: cannot use " + path + ": the validator refuses it: "), std::string::npos) << log;
  EXPECT_NE(log.find("gfx_shader: no compute form of mesh program " + hex), std::string::npos) << log;
}

class ScanTable : public ::testing::TestWithParam<DamageCase> {};

// The scan of unchecked words stops at a bad count and skips what it cannot read; what it
// reads stays inside the words (the sanitizer build checks that).
TEST_P(ScanTable, ScanOfUncheckedWordsStaysInside) {
  Files f{reflection_text("io.vert"), module_bytes("io.vert")};
  GetParam().mutate(f);
  std::vector<u32> w = words_of(f.spv);
  GfxShader *s = raw_shader(reflection_text("io.vert"), w);
  GfxShaderIo in[32];
  u32 in_mask = gfx_shader_inputs(s, in);
  // Whatever it found is among the module's own inputs.
  EXPECT_EQ(in_mask & ~0x17u, 0u);
  for (int l = 0; l < 32; ++l)
    if (in_mask >> l & 1) EXPECT_LE(in[l].comps, 4);
  shader_free(s);
}

INSTANTIATE_TEST_SUITE_P(Module, ScanTable, ::testing::ValuesIn(kModuleDamage),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScanIds, IdsBeyondTheTablesAreIgnored) {
  std::vector<u32> w = words_of(module_bytes("io.vert"));
  auto scan = [](const std::vector<u32> &words) {
    GfxShader *s = raw_shader(R"({"stage":"vs"})", words);
    u32 m = gfx_shader_inputs(s, nullptr);
    shader_free(s);
    return m;
  };
  ASSERT_EQ(scan(w), 0x17u);
  // The location of one input decorates an id past the bound: only that input is lost.
  std::vector<u32> far = w;
  size_t at = find_op(far, SPV_OP_DECORATE, SPV_DEC_LOCATION);
  u32 id = far[at + 1];
  far[at + 1] = 0xFFFFFFFFu;
  u32 lost = scan(far);
  EXPECT_EQ(__builtin_popcount(lost), 3) << std::hex << lost;
  // A bound beyond the table cap keeps the scan within the cap.
  std::vector<u32> big = w;
  big[3] = 0xFFFFFFFFu;
  EXPECT_EQ(scan(big), 0x17u);
  // A bound below the ids in use loses every input whose ids lie past it.
  std::vector<u32> small = w;
  small[3] = id;
  EXPECT_NE(scan(small), 0x17u);
  // Header only, or a bound of 0: nothing.
  EXPECT_EQ(scan(std::vector<u32>(w.begin(), w.begin() + 5)), 0u);
  std::vector<u32> none = w;
  none[3] = 0;
  EXPECT_EQ(scan(none), 0u);
}

}  // namespace
