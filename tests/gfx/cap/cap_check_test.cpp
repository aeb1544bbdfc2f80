// The record checks of the replay: every well-formed record passes, and each damage a file can
// carry (sizes, counts, lengths, ranges, ids, texture layouts, op streams and their pointers) is
// named before anything is allocated for the record or applied.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gfx/cap/cap_check.h"
#include "tests/gfx/cap/cap_records.h"

namespace {

constexpr u64 kGuest = 0x10000000, kGuestSize = 1 << 20;

int in_guest(u64 a, u64 n) { return a >= kGuest && n <= kGuestSize && a - kGuest <= kGuestSize - n; }

std::string check(const CapRecBytes &r) {
  const char *why = cap_check(r.type, r.b.data(), r.b.size(), in_guest);
  return why ? why : "";
}

CapRecBytes of_type(u32 type) {
  for (const CapRecBytes &r : cap_test_records(kGuest))
    if (r.type == type) return r;
  ADD_FAILURE() << "no record of type " << type;
  return {};
}

template <class T>
void put_at(CapRecBytes &r, size_t off, T v) {
  memcpy(r.b.data() + off, &v, sizeof v);
}

TEST(CapCheck, EveryWellFormedRecordPasses) {
  for (const CapRecBytes &r : cap_test_records(kGuest)) EXPECT_EQ(check(r), "") << cap_type_name(r.type);
}

TEST(CapCheck, SizesATypeCannotHave) {
  struct Case {
    u32 type;
    u64 size;
    const char *why;  // empty: allowed
  } cases[] = {
      {CAP_ZERO, 16, ""},
      {CAP_ZERO, 15, "15 bytes where it has 16"},
      {CAP_TEXREG, 151, "151 bytes where it has 152"},
      {CAP_PRESENT, 153, "153 bytes where it has 152"},
      {CAP_FINISH, 1, "1 bytes where it has 0"},
      {CAP_META, 63, "63 bytes where it has at least 64"},
      {CAP_WTEX, 199, "199 bytes where it has at least 200"},
      {CAP_SUBMIT, 7, "7 bytes where it has at least 8"},
      {CAP_MEM, (1ull << 30) + 1, "more than a capture holds in one record"},
      {CAP_SUBMIT, ~0ull, "more than a capture holds in one record"},
      {0, 0, "its type 0 is unknown"},
      {20, 8, "its type 20 is unknown"},
  };
  for (const Case &c : cases) {
    const char *why = cap_check_size(c.type, c.size);
    if (!*c.why)
      EXPECT_EQ(why, nullptr);
    else
      EXPECT_NE(std::string(why ? why : "").find(c.why), std::string::npos) << (why ? why : "(passed)");
  }
}

TEST(CapCheck, DamagedContentIsNamed) {
  std::vector<u32> offs;
  const u64 L = cap_test_stream(&offs).size();
  struct Case {
    const char *name;
    u32 type;
    std::function<void(CapRecBytes &)> damage;
    const char *why;
  } cases[] = {
      {"mem length", CAP_MEM, [](CapRecBytes &r) { put_at<u64>(r, 8, 65); }, "a length of 65 where 64 bytes follow"},
      {"mem outside", CAP_MEM, [](CapRecBytes &r) { put_at<u64>(r, 0, 0x1000); }, "lies outside the guest regions"},
      {"zero wraps", CAP_ZERO, [](CapRecBytes &r) { put_at<u64>(r, 0, ~0ull - 10); }, "lies outside the guest regions"},
      {"gwritten outside", CAP_GWRITTEN, [](CapRecBytes &r) { put_at<u64>(r, 8, kGuestSize + 1); },
       "lies outside the guest regions"},
      {"pool outside", CAP_POOL_INIT, [](CapRecBytes &r) { put_at<u64>(r, 0, kGuest + kGuestSize - 8); },
       "pool record"},
      {"mapv negative", CAP_MAPV, [](CapRecBytes &r) { put_at<i64>(r, 8, -1); }, "a count of"},
      {"mapv huge", CAP_MAPV, [](CapRecBytes &r) { put_at<i64>(r, 8, 1ll << 60); }, "a count of"},
      {"mapv short", CAP_MAPV, [](CapRecBytes &r) { r.b.resize(r.b.size() - 1); }, "a count of"},
      {"texreg id", CAP_TEXREG, [](CapRecBytes &r) { put_at<i32>(r, 0, 0x100000); }, "slot id 1048576 above"},
      {"texreg negative id", CAP_TEXREG, [](CapRecBytes &r) { put_at<i32>(r, 0, -1); }, "above"},
      {"texreg layout", CAP_TEXREG,
       [](CapRecBytes &r) { put_at<u32>(r, 8 + offsetof(tex_t, d) + offsetof(qgx_texdesc, width), 1u << 30); },
       "a layout its description does not give"},
      {"sampreg id", CAP_SAMPREG, [](CapRecBytes &r) { put_at<u32>(r, 0, 0xFFFFFFFF); }, "above"},
      {"texrel format", CAP_TEXREL, [](CapRecBytes &r) { put_at<i32>(r, offsetof(tex_t, d) + 4, 9999); },
       "a layout its description does not give"},
      {"present crop", CAP_PRESENT, [](CapRecBytes &r) { put_at<i32>(r, offsetof(CapPresent, crop), -1); },
       "its crop has a negative place or size"},
      {"wtex bytes", CAP_WTEX, [](CapRecBytes &r) { put_at<u64>(r, offsetof(CapWtex, bytes), 31); },
       "31 texel bytes where 32 follow"},
      {"wtex region", CAP_WTEX, [](CapRecBytes &r) { put_at<i32>(r, offsetof(CapWtex, r) + 12, 65); },
       "its region does not fit its texture"},
      {"sparse key", CAP_SPARSE, [](CapRecBytes &r) { put_at<u64>(r, 0, 65); }, "a slot key of 65 bytes"},
      {"sparse length", CAP_SPARSE, [](CapRecBytes &r) { put_at<u64>(r, 8, 5); }, "5 tile bytes where 4 follow"},
      {"submit huge count", CAP_SUBMIT, [](CapRecBytes &r) { put_at<i64>(r, 0, 1ll << 40); }, "recordings does not fit"},
      {"submit negative count", CAP_SUBMIT, [](CapRecBytes &r) { put_at<i64>(r, 0, -2); }, "recordings does not fit"},
      {"stream past the record", CAP_SUBMIT, [](CapRecBytes &r) { put_at<u64>(r, 8, 1u << 20); },
       "recording 0: a stream of 1048576 bytes does not fit"},
      {"huge pointer count", CAP_SUBMIT, [](CapRecBytes &r) { put_at<i64>(r, 16, 1ll << 50); },
       "texture pointers do not fit"},
      {"stream without end", CAP_SUBMIT, [L](CapRecBytes &r) { put_at<u32>(r, 24 + L - 8, (u32)OP_BEGIN); },
       "recording 0: its op stream is damaged"},
      {"offset past the stream", CAP_SUBMIT, [L](CapRecBytes &r) { put_at<u32>(r, 24 + L, (u32)L); },
       "texture pointer 0 lies past its stream"},
      {"offset on no texture field", CAP_SUBMIT, [L](CapRecBytes &r) { put_at<u32>(r, 24 + L, 8); },
       "texture pointer 0 (offset 8) lies on no texture field"},
      {"pointed texture layout", CAP_SUBMIT,
       [L](CapRecBytes &r) { put_at<u32>(r, 24 + L + 8 + offsetof(tex_t, d) + 16, 99999); },
       "texture record 0 has a layout"},
      {"bytes after the last recording", CAP_SUBMIT, [](CapRecBytes &r) { r.b.push_back(0); },
       "1 bytes follow the last recording"},
  };
  for (const Case &c : cases) {
    CapRecBytes r = of_type(c.type);
    c.damage(r);
    EXPECT_NE(check(r).find(c.why), std::string::npos) << c.name << ": " << check(r);
  }
}

}  // namespace
