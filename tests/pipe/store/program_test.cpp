// Program stage code, length and key.
#include <cstring>

#include "core/base/sha256.h"
#include "tests/pipe/store/store_world.h"

namespace {

void put32(std::vector<u8> &v, size_t at, u32 x) { memcpy(v.data() + at, &x, 4); }
void put16(std::vector<u8> &v, size_t at, u16 x) { memcpy(v.data() + at, &x, 2); }

constexpr u32 kHeader = 0x80 | 1 | (1u << 10);  // a program header's first word

// Code of n bytes, none of its 16-byte groups zero.
std::vector<u8> busy_code(size_t n) {
  // The bytes run from 1 to 200 and repeat, so no byte is zero and the length search meets no zero
  // group that a case did not put there.
  std::vector<u8> c(n);
  for (size_t i = 0; i < n; ++i) c[i] = (u8)(1 + i % 200);
  return c;
}

struct LengthCase {
  const char *name;
  std::vector<u8> (*code)();
  u32 size;  // the control section's code size
  u32 length;
};

const LengthCase kLengths[] = {
    {"zero_group_ends_the_code", [] { auto c = busy_code(128); memset(&c[48], 0, 16); return c; }, 128, 48},
    {"no_end_gives_the_size", [] { return busy_code(100); }, 100, 100},
    {"size_zero", [] { return busy_code(16); }, 0, 0},
    {"size_short_of_a_group", [] { return busy_code(16); }, 9, 9},
    {"header_skips_128_bytes",
     [] {
       auto c = busy_code(256);
       put32(c, 0, kHeader);
       memset(&c[32], 0, 16);  // inside the header: not an end
       memset(&c[160], 0, 16);
       return c;
     },
     256, 160},
    {"following_program_ends_it",
     [] {
       // The marker sits in the group at 144 and the header follows at 160. The length reaches up
       // to that header, so the marker's own group still counts as code.
       auto c = busy_code(256);
       put16(c, 144, 0x7918);
       put32(c, 160, kHeader);
       return c;
     },
     256, 160},
    {"marker_without_header_goes_on",
     [] {
       // The same marker at 144, but ordinary bytes at 160, so the length falls back to the full
       // 256.
       auto c = busy_code(256);
       put16(c, 144, 0x7918);
       return c;
     },
     256, 256},
    {"after_a_header_the_next_program_ends_it",
     [] {
       // The marker is in the first group after the 128 skipped bytes, so the search has to start
       // looking for an end exactly there.
       auto c = busy_code(256);
       put32(c, 0, kHeader);
       put16(c, 128, 0x7918);
       put32(c, 144, kHeader);
       return c;
     },
     256, 144},
};

class LengthTable : public ::testing::TestWithParam<LengthCase> {
 protected:
  // Lengths are remembered by address, size and first bytes, and a case's buffer may reuse an
  // earlier one's address. Clearing the memory keeps an old answer from standing in for this
  // case's.
  void SetUp() override { qgx2_program_cache_reset(); }
};

TEST_P(LengthTable, LengthAndKey) {
  const LengthCase &c = GetParam();
  Program p = Program::make(1);
  p.code = c.code();
  p.set_size(c.size);
  EXPECT_EQ(qgx2_program_length(p.control.data(), p.code.data()), c.length);
  // The key always covers the code from byte 0, header included.
  std::vector<u8> all(p.control);
  // The expected key is rebuilt independently from the control section followed by the code up to
  // the expected length, so a wrong cut shows up in the hash as well as in the length.
  all.insert(all.end(), p.code.begin(), p.code.begin() + c.length);
  u8 want[32];
  sha256(all.data(), all.size(), want);
  EXPECT_EQ(key_hex(p.key().data()), key_hex(want));
}

INSTANTIATE_TEST_SUITE_P(Program, LengthTable, ::testing::ValuesIn(kLengths),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProgramLength, RemembersByAddressSizeAndFirstBytes) {
  qgx2_program_cache_reset();
  Program p = Program::make(2);
  p.code = busy_code(256);
  // The group at 96 lies past the first 64 bytes, so the end can be removed later without touching
  // the fingerprint.
  memset(&p.code[96], 0, 16);
  p.set_size(256);
  ASSERT_EQ(qgx2_program_length(p.control.data(), p.code.data()), 96u);
  // A change past the 64 fingerprinted bytes is not seen: the remembered length stands.
  p.code[100] = 1;
  EXPECT_EQ(qgx2_program_length(p.control.data(), p.code.data()), 96u);
  // A change inside them is.
  p.code[8] ^= 0xFF;
  // Byte 100 already made the group at 96 non-zero, so the fresh scan finds no end and gives the
  // size, 256.
  EXPECT_EQ(qgx2_program_length(p.control.data(), p.code.data()), 256u);
  // So is another size.
  memset(&p.code[32], 0, 16);
  p.code[8] ^= 0xFF;
  p.set_size(200);
  // The zero group now at 32 gives an answer unlike the earlier 96 and 256, so neither of those
  // can pass for it.
  EXPECT_EQ(qgx2_program_length(p.control.data(), p.code.data()), 32u);
}

TEST(ProgramStage, StageFieldBelowEightElseCompute) {
  const struct {
    u16 field;
    int stage;
  } cases[] = {{0, 0}, {1, 1}, {5, 5}, {7, 7}, {8, 5}, {0xFFFF, 5}};
  // Field 7 is the last value kept as it is and 8 the first to become 5; 0xFFFF covers the top of
  // the 16-bit field.
  for (const auto &c : cases) {
    Program p = Program::make(3, c.field);
    EXPECT_EQ(qgx2_program_stage(p.control.data(), p.code.data()), c.stage) << c.field;
  }
}

}  // namespace
