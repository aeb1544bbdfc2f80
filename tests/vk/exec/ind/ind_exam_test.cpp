// The examination of a completed read-back on small fixtures of its bytes: the record check
// ("indc:", "indk:", "indw:"), the hash line and the dump, and the processor's view ("indd:").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/vk/exec/ind/ind_world.h"

namespace {

void put(std::vector<u8> &b, u64 at, u32 v) { memcpy(b.data() + at, &v, 4); }

// A pass of one draw over the bytes given; its resources are listed with their tags.
struct Fixture {
  std::vector<u8> bytes;
  IndDraw d{};
  std::vector<HRes> res;
  IndPass pass(u64 frame) {
    IndPass p{};
    p.d = &d;
    p.n = 1;
    p.res = res.data();
    p.nres = (int)res.size();
    p.frame = frame;
    p.fence = 77;
    p.map = bytes.data();
    p.bytes = bytes.size();
    return p;
  }
};

// An indexed draw's record (20 bytes at 0) and a buffer of n 80-byte records at 20: record j's
// bytes are j, its kind word (byte 76) kinds[j].
Fixture records(u32 ic, u32 fi, const std::vector<u32> &kinds) {
  Fixture f;
  const u64 n = kinds.size();
  f.bytes.assign(20 + n * IND_RECORD, 0);
  put(f.bytes, 0, 6);
  put(f.bytes, 4, ic);
  put(f.bytes, 16, fi);
  for (u64 j = 0; j < n; j++) {
    memset(f.bytes.data() + 20 + j * IND_RECORD, (int)j, IND_RECORD);
    put(f.bytes, 20 + j * IND_RECORD + 76, kinds[j]);
  }
  f.d.vs = 0x12345678;
  f.d.stride = 20, f.d.max = 1, f.d.at = 0, f.d.len = 20, f.d.fi_at = 16;
  f.d.nres = 1;
  f.d.res[0] = 0;
  f.d.rtag[0] = 0x02;
  f.res.push_back(HRes{VK_NULL_HANDLE, 0, 0x90000000ull, n * IND_RECORD, 20});
  return f;
}

// FNV-1a, 64-bit, written out here from its definition.
u64 fnv(const u8 *p, size_t n) {
  u64 h = 14695981039346656037ull;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

TEST(IndExam, TheRecordCheckHashesTheInstancesRecordsAndCountsOtherKinds) {
  IndSettings s;
  s.set({{"KZV_IND_READ", nullptr}, {"KZV_IND_CHECK", "90000000"}, {"KZV_IND_CHECK_SETS", "1"},
         {"KZV_IND_HASH", nullptr}});
  Fixture f = records(3, 1, {5, 7, 7, 9});
  f.d.uh[0][0] = 0xAABBCCDD;
  f.d.uh[1][3] = 1;  // bound but not in a snapshot
  Fixture g = records(5, 0, {5, 5, 5, 5});  // five instances do not fit in four records
  Fixture h = records(2, 0, {4, 4, 4});
  std::string log = ind_logged([&] {
    (void)ind_cfg();
    IndPass p = f.pass(5), q = g.pass(6), r = h.pass(7);
    ind_examine(&p);
    ind_examine(&q);
    ind_examine(&r);
  });
  u64 sum = 0;
  for (int j = 1; j <= 3; j++) sum += fnv(f.bytes.data() + 20 + j * IND_RECORD, IND_RECORD);
  char want[200];
  snprintf(want, sizeof want, "indk: f5 vs 12345678 d0 ic 3 set %016llx v0=aabbccdd f3=00000001",
           (unsigned long long)sum);
  EXPECT_EQ(ind_lines(log, "indk: f5"), std::vector<std::string>{want});
  std::string words = "indw: f5 vs 12345678 d0";
  for (int w = 0; w < 19; w++) words += " 01010101";
  words += " 00000007";
  EXPECT_EQ(ind_lines(log, "indw: f5"), std::vector<std::string>{words});
  EXPECT_EQ(ind_lines(log, "indc: "),
            (std::vector<std::string>{"indc: f5 vs 12345678 d0 ic 3 fi 1: 1 of the records not of kind 7",
                                      "indc: f5 1 draws checked, 1 mixed", "indc: f6 0 draws checked, 0 mixed"}));
  EXPECT_EQ(ind_lines(log, "indk: f6"), std::vector<std::string>{}) << "not checked: the buffer is too small";
  EXPECT_EQ(ind_lines(log, "indk: f7").size(), 1u);
  EXPECT_EQ(ind_lines(log, "indh: "), std::vector<std::string>{}) << "the check replaces the hash lines";
  EXPECT_EQ(ind_lines(log, "indr: f5"), std::vector<std::string>{"indr: f5 vs 12345678 draws 1 drew 1 inst 3 first 1"});
}

TEST(IndExam, MixedRecordLinesStopAtTwoHundredForTheProcess) {
  IndSettings s;
  s.set({{"KZV_IND_CHECK", "90000000"}, {"KZV_IND_CHECK_SETS", nullptr}});
  Fixture f = records(2, 0, {1, 2});
  const std::string log = ind_logged([&] {
    (void)ind_cfg();
    for (int i = 0; i < 205; i++) {
      IndPass p = f.pass(1);
      ind_examine(&p);
    }
    IndPass p = f.pass(2);
    ind_examine(&p);
  });
  EXPECT_EQ(ind_lines(log, "of the records not of kind 1").size(), 200u);
  EXPECT_EQ(ind_lines(log, "indc: f1 206"), std::vector<std::string>{});
  EXPECT_EQ(ind_lines(log, "indc: f1 205 draws checked, 205 mixed").size(), 1u) << "every mixed draw still counts";
}

TEST(IndExam, TheHashLineNamesEachResourceAndTheDumpKeepsFilesThatExist) {
  const std::string dir = std::string(KZV_TEST_TMP) + "/ind_dump";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/f3-b0000000.bin") << "kept";
  IndSettings s;
  s.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", "1"}, {"KZV_IND_CHECK", nullptr}, {"KZV_IND_DUMP", dir.c_str()}});
  // A count draw of two non-indexed records (stride 16), count word 5 above max 2, and two
  // resources: "foobar" as vertex storage slot 2 and "a" as fragment uniform slot 17.
  Fixture f;
  f.bytes.assign(48, 0);
  const u32 rec[8] = {3, 4, 0, 9, 3, 0, 0, 11};
  memcpy(f.bytes.data(), rec, sizeof rec);
  put(f.bytes, 32, 5);
  memcpy(f.bytes.data() + 36, "foobar", 6);
  memcpy(f.bytes.data() + 44, "a", 1);
  f.d.vs = 0xCAFE0001;
  f.d.stride = 16, f.d.max = 2, f.d.at = 0, f.d.len = 32, f.d.fi_at = 12, f.d.has_count = 1;
  f.d.ga = 0x81234500;
  f.d.nres = 2;
  f.d.res[0] = 0, f.d.rtag[0] = 0x02;
  f.d.res[1] = 1, f.d.rtag[1] = 0x80 | 0x40 | 17;
  f.res = {HRes{VK_NULL_HANDLE, 0, 0xA0000000ull, 6, 36}, HRes{VK_NULL_HANDLE, 0, 0xB0000000ull, 1, 44}};
  const std::string log = ind_logged([&] {
    (void)ind_cfg();
    IndPass p = f.pass(3);
    ind_examine(&p);
  });
  char want[300];
  // FNV-1a 64 of "foobar" is 85944171f73967e8 and of "a" af63dc4c8601ec8c.
  snprintf(want, sizeof want,
           "indh: f3 vs cafe0001 d0 count 2 ic0 4 fi0 9 args %016llx at 0x81234500 fence 77 vs2=a0000000+6:f73967e8 "
           "fu17=b0000000+1:8601ec8c",
           (unsigned long long)fnv(f.bytes.data(), 36));
  EXPECT_EQ(ind_lines(log, "indh: "), std::vector<std::string>{want});
  EXPECT_EQ(ind_lines(log, "indr: "), std::vector<std::string>{"indr: f3 vs cafe0001 draws 1 drew 1 inst 4 first 9"})
      << "the second record draws no instance; the count stops at max";
  std::ifstream a(dir + "/f3-a0000000.bin");
  std::string got((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "foobar");
  std::ifstream b(dir + "/f3-b0000000.bin");
  std::string kept((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "kept");
  std::filesystem::remove_all(dir);
}

TEST_F(IndRec, TheProcessorsViewOfAPlainDrawIsSetBesideTheGpus) {
  cfg.set({{"KZV_IND_READ", "1234"}, {"KZV_IND_HASH", nullptr}, {"KZV_IND_CHECK", nullptr}});
  seams();
  const u32 cpu[5] = {6, 4, 0, 0, 0};  // as the game's memory holds it when the draw is noted
  ex->ssbo[0][0] = {0, 0, 0x5000, 64};
  const std::string log = ind_logged([&] {
    vk_ind_read_note((VkBuffer)(uintptr_t)0xA1, 0, 64, 20, 1, VK_NULL_HANDLE, 0, 0x12340000, 0, 1,
                     (u64)(uintptr_t)cpu, ex);
    vk_ind_read_note((VkBuffer)(uintptr_t)0xA1, 0, 64, 20, 1, VK_NULL_HANDLE, 0, 0x12340001, 0, 1, 0, ex);
    vk_ind_read_pass_end(ex);
    put(host_bytes, 4, 3);
    put(host_bytes, 16, 1);
    put(host_bytes, 24, 2);
    run_held();
  });
  EXPECT_EQ(ind_lines(log, "indd: "),
            std::vector<std::string>{"indd: f0 vs 12340000 cpu ic 4 fi 0 gpu ic 3 fi 1 ahead 0 ssbo 0x5000 state 0"})
      << "only a draw whose arguments the processor can read";
  EXPECT_EQ(ind_lines(log, "indr: "),
            (std::vector<std::string>{"indr: f0 vs 12340000 draws 1 drew 1 inst 3 first 1",
                                      "indr: f0 vs 12340001 draws 1 drew 1 inst 2 first 0"}));
}

}  // namespace
