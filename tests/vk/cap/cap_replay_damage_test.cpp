// kzv --replay on damaged captures of the frame title: each damage ends the replay with a "cap:"
// line that names the record and the cause and exit code 70 (a missing capture 1, a usage error
// 2), never with a signal or a hang; nothing of a damaged record is applied.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gfx/cap/cap.h"
#include "platform/plat_file.h"
#include "tests/support/child.h"

namespace {

const std::string kTitle = KZV_TITLE_VKFRAME_RUN_DIR;

// The body b has h.size bytes. replay writes both as they stand, so a case that changes the length
// of one without the other shifts the records that follow.
struct Record {
  CapHdr h;
  std::vector<u8> b;
};

std::vector<std::string> env_for(const std::string &dir) {
  return {"KZV_GAME_DIR=" + kTitle, "KZV_PROFILE_DIR=" + dir + "/profile", "KZV_NO_LAUNCHER=1", "KZV_GPU=vulkan"};
}

class CapReplayDamage : public testing::Test {
 protected:
  // One capture of the title's third frame, shared by the cases.
  static void SetUpTestSuite() {
#if !(defined(__has_feature) && __has_feature(address_sanitizer))
    base = test_dir("cap_replay_damage");
    std::vector<std::string> env = env_for(base);
    env.insert(env.end(), {"KZV_CAPTURE=1", "KZV_CAPTURE_AT=3", "KZV_CAPTURE_FRAMES=1", "KZV_CAPTURE_DIR=" + base + "/cap"});
    const ChildResult r = run_kzv({}, env);
    // A failed ASSERT here returns with records still empty, and SetUp then fails each test.
    ASSERT_EQ(r.exit_code, 0) << r.output;
    CapIn *in = cap_in_open((base + "/cap/capture.zst").c_str());
    ASSERT_NE(in, nullptr);
    CapHdr h;
    while (cap_in_next(in, &h)) {
      Record rec{h, std::vector<u8>(h.size)};
      cap_in_read(in, rec.b.data(), h.size);
      records.push_back(std::move(rec));
    }
    cap_in_close(in);
#endif
  }
  void SetUp() override {
#if defined(__has_feature) && __has_feature(address_sanitizer)
    GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
    ASSERT_FALSE(records.empty());
  }
  // Writes the records (and the end record unless cut) as a capture of its own and replays it.
  ChildResult replay(const std::string &name, const std::vector<Record> &rs, bool cut = false) {
    const std::string dir = base + "/" + name;
    // Header and body of each record follow one another, then comes the end record. All of it is
    // compressed as one valid zstd frame, so the damage is met when the records are read and not
    // in the decompression.
    std::vector<u8> raw;
    auto put = [&](const void *p, size_t n) { raw.insert(raw.end(), (const u8 *)p, (const u8 *)p + n); };
    for (const Record &r : rs) {
      put(&r.h, sizeof r.h);
      put(r.b.data(), r.b.size());
    }
    if (!cut) {
      const CapHdr end = {CAP_END, 0, 0};
      put(&end, sizeof end);
    }
    // ZSTD_compressBound gives the worst-case size, so the output buffer cannot be too small.
    std::vector<u8> z(ZSTD_compressBound(raw.size()));
    const size_t zn = ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 1);
    EXPECT_FALSE(ZSTD_isError(zn));
    plat_file_mkdir_p(dir.c_str());
    FILE *f = fopen((dir + "/capture.zst").c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(z.data(), 1, zn, f);
      fclose(f);
    }
    return run_kzv({"--replay", dir}, env_for(base));
  }
  // A missing type is reported as a failure and index 0 is returned, so the calling case goes on
  // with the first record.
  static size_t first(u32 type) {
    for (size_t i = 0; i < records.size(); i++)
      if (records[i].h.type == type) return i;
    ADD_FAILURE() << "the capture has no record of type " << type;
    return 0;
  }

  static inline std::string base;
  static inline std::vector<Record> records;
};

// Overwrites sizeof(T) bytes at off with no bounds check, so off + sizeof(T) must lie inside the
// body. The cases name T outright, since a bare 0x1000 would be an int and replace four bytes
// instead of eight.
template <class T>
void put_at(Record &r, size_t off, T v) {
  memcpy(r.b.data() + off, &v, sizeof v);
}

// The messages follow from the damage. The unknown record goes in at index 1 and is named record
// 1, as counting starts at 0, and 1ull << 40 is the 1099511627776 quoted. present_size shortens
// header and body together, so the stream stays in step and the size itself is the fault.
TEST_F(CapReplayDamage, EachDamageEndsTheReplayWithItsCause) {
  struct Case {
    const char *name;
    std::function<void(std::vector<Record> &)> damage;
    std::string says;
  } cases[] = {
      {"unknown_type", [](std::vector<Record> &rs) { rs.insert(rs.begin() + 1, Record{{77, 0, 8}, std::vector<u8>(8)}); },
       "cap: record 1 (unknown) of "},
      {"mem_outside",
       [](std::vector<Record> &rs) { put_at<u64>(rs[first(CAP_MEM)], 0, 0x1000); },
       "lies outside the guest regions"},
      {"mem_length", [](std::vector<Record> &rs) { put_at<u64>(rs[first(CAP_MEM)], 8, 1ull << 40); },
       "a length of 1099511627776 where"},
      {"submit_count", [](std::vector<Record> &rs) { put_at<i64>(rs[first(CAP_SUBMIT)], 0, 1ll << 40); },
       "recordings does not fit"},
      {"submit_offset",
       [](std::vector<Record> &rs) {
         // The submit's body starts with three 8-byte fields, the second being the stream's length
         // L and the third a count of offsets. The stream begins at byte 24 and the offsets follow
         // it. With L = 64 the first offset is at byte 88 and becomes 164, past the stream's 64
         // bytes.
         Record &s = rs[first(CAP_SUBMIT)];
         u64 L;
         memcpy(&L, s.b.data() + 8, 8);
         i64 c;
         memcpy(&c, s.b.data() + 16, 8);
         // Without at least one entry there is no offset to damage.
         ASSERT_GT(c, 0) << "the title's submit points at textures";
         put_at<u32>(s, 24 + L, (u32)(L + 100));
       },
       "lies past its stream"},
      {"texreg_id", [](std::vector<Record> &rs) { put_at<i32>(rs[first(CAP_TEXREG)], 0, 0x7FFFFFFF); }, "slot id"},
      {"present_size", [](std::vector<Record> &rs) { rs[first(CAP_PRESENT)].h.size = 7; rs[first(CAP_PRESENT)].b.resize(7); },
       "7 bytes where it has 152"},
      {"layout", [](std::vector<Record> &rs) { put_at<u64>(rs[0], offsetof(CapMeta, heap_base), 0x1000); },
       "cap: guest layout differs from the capture's"},
      {"magic", [](std::vector<Record> &rs) { put_at<u64>(rs[0], 0, 0); }, "is not a version 1 capture"},
  };
  for (const Case &c : cases) {
    // The damage goes to a copy, as records is shared by the tests.
    std::vector<Record> rs = records;
    c.damage(rs);
    const ChildResult r = replay(c.name, rs);
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exit_code, 70) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
    // The capture holds one frame, so even a single present line would mean that the replay ran on
    // past the damage.
    EXPECT_EQ(r.output.find("cap: present "), std::string::npos) << c.name << ": nothing after the damage is replayed";
  }
}

TEST_F(CapReplayDamage, ACaptureCutShortIsNotTakenAsComplete) {
  std::vector<Record> rs = records;
  // The records are whole and the zstd frame is complete; just the end record is missing, so its
  // absence alone must be noticed.
  const ChildResult r = replay("cut", rs, true);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("cap: capture cut short (no end record)"), std::string::npos) << r.output;
}

// The capture lies in base/cap and not in base itself, so code 2 instead of 1 shows that the
// arguments are checked before a capture is opened.
TEST_F(CapReplayDamage, UsageAndMissingCapture) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *says;
  } cases[] = {
      {{"--replay"}, 2, "usage: kzv --replay DIR [--out DIR] [--tag NAME]\n"},
      {{"--replay", base, "--out"}, 2, "usage: kzv --replay DIR"},
      {{"--replay", base, "extra"}, 2, "usage: kzv --replay DIR"},
      {{"--replay", base + "/none"}, 1, "replay: cannot open "},
  };
  for (const Case &c : cases) {
    const ChildResult r = run_kzv(c.args, env_for(base));
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

}  // namespace
