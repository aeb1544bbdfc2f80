/*
 * Checks how the local account id is created, kept and refused, by way of the account.uid file in
 * a profile folder. A loaded id stays in memory and a bad one ends the program, so uid_in_child
 * loads it in a child process and hands back the output and exit code. The tests put a file, a
 * folder or nothing at the path, run the child, then compare its output with the bytes on disk,
 * which printed() turns into the same text.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/host.h"
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_int.h"
#include "tests/support/child.h"

namespace {

std::string read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh process that loads the id of the profile folder and prints it as "uid <lo> <hi>".
ChildResult uid_in_child(const std::string &profile) {
  return run_in_child([&] {
    rt_config()->profile = profile.c_str();
    account_forget();  // the parent may have loaded the id of another folder
    u64 id[2];
    account_uid(id);
    printf("uid %016" PRIx64 " %016" PRIx64 "\n", id[0], id[1]);
    // Flushed here so that the line does not depend on how the child ends.
    fflush(stdout);
  });
}

// The id as the file keeps it: lo then hi, little-endian.
std::string printed(const std::string &file) {
  // Needs at least 16 bytes, so callers assert the size first. Going from byte 7 down to 0 makes
  // byte 0 the lowest: 01 02 .. 08 becomes 0807060504030201. The u8 cast keeps a byte of 0x80 or
  // more from being sign-extended over the bytes already shifted in.
  u64 w[2] = {0, 0};
  for (int i = 7; i >= 0; --i) {
    w[0] = w[0] << 8 | (u8)file[i];
    w[1] = w[1] << 8 | (u8)file[8 + i];
  }
  char buf[64];
  snprintf(buf, sizeof buf, "uid %016" PRIx64 " %016" PRIx64 "\n", w[0], w[1]);
  return buf;
}

TEST(AccountUid, FreshFolderGetsANewIdThatTheNextRunReads) {
  std::string profile = test_dir("AccountFresh") + "/players/one";  // parents do not exist yet
  ChildResult first = uid_in_child(profile);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  std::string file = read_bytes(profile + "/account.uid");
  ASSERT_EQ(file.size(), 16u);
  EXPECT_NE(file, std::string(16, '\0'));
  EXPECT_NE(first.output.find("[host] account: new local account in " + profile + "\n"), std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find(printed(file)), std::string::npos) << first.output;

  ChildResult second = uid_in_child(profile);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  // Compares the whole output, so a second "new local account" line would fail here.
  EXPECT_EQ(second.output, printed(file));  // the same id, and no new account
  EXPECT_EQ(read_bytes(profile + "/account.uid"), file);
}

TEST(AccountUid, EmptyFileIsReplacedByANewId) {
  std::string profile = test_dir("AccountEmpty");
  // An empty file counts as no id yet, unlike one of 15 bytes, which AccountBadId expects to be
  // refused.
  write_bytes(profile + "/account.uid", "");
  ChildResult r = uid_in_child(profile);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string file = read_bytes(profile + "/account.uid");
  ASSERT_EQ(file.size(), 16u);
  EXPECT_NE(r.output.find("account: new local account in"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(printed(file)), std::string::npos) << r.output;
}

TEST(AccountUid, KeptIdIsReadLittleEndian) {
  std::string profile = test_dir("AccountKept");
  // None of the bytes is zero, so building the string from a literal keeps all 16.
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08\x11\x12\x13\x14\x15\x16\x17\x18";
  write_bytes(profile + "/account.uid", id);
  ChildResult r = uid_in_child(profile);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "uid 0807060504030201 1817161514131211\n");
}

// The name becomes part of both the test name and the folder name, so it must stay alphanumeric.
// The bytes are a std::string because the zero case holds NULs.
struct BadId {
  const char *name;
  std::string bytes;
};

class AccountBadId : public ::testing::TestWithParam<BadId> {};

TEST_P(AccountBadId, StopsTheProgramNamingTheFile) {
  std::string profile = test_dir(std::string("AccountBad") + GetParam().name);
  std::string path = profile + "/account.uid";
  write_bytes(path, GetParam().bytes);
  ChildResult r = uid_in_child(profile);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("account: " + path + " is not a local account identity (16 bytes)"), std::string::npos)
      << r.output;
  EXPECT_EQ(read_bytes(path), GetParam().bytes);  // never overwritten
}

// 15 and 17 lie on either side of the valid size. The zero case has the right size and is refused
// for its value alone.
INSTANTIATE_TEST_SUITE_P(Account, AccountBadId,
                         ::testing::Values(BadId{"Short", std::string(15, '\x5a')},
                                           BadId{"Long", std::string(17, '\x5a')},
                                           BadId{"Zero", std::string(16, '\0')}),
                         [](const ::testing::TestParamInfo<BadId> &i) { return std::string(i.param.name); });

TEST(AccountUid, FolderThatCannotBeMadeStopsTheProgram) {
  std::string base = test_dir("AccountNoFolder");
  // A plain file stands where the profile folder should be, so creating the folder must fail.
  write_bytes(base + "/file", "x");
  ChildResult r = uid_in_child(base + "/file");
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("account: cannot create " + base + "/file"), std::string::npos) << r.output;
}

TEST(AccountUid, TooLongPathStopsTheProgram) {
  // The loop adds 201 characters at a time until the profile and the 12 of "/account.uid" reach
  // 1100. Each folder name is only 200 long, so it is the whole path that is too long, not one
  // name.
  std::string profile = test_dir("AccountLongPath");
  while (profile.size() + strlen("/account.uid") < 1100) profile += "/" + std::string(200, 'p');
  ChildResult r = uid_in_child(profile);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("account: path too long"), std::string::npos) << r.output;
}

TEST(AccountUid, UnreadableIdStopsTheProgramWithTheCause) {
  std::string profile = test_dir("AccountIsFolder");
  std::string path = profile + "/account.uid";
  // A folder in place of the file exists but cannot be read as one. The expected text ends in ": "
  // because the cause follows it.
  ASSERT_TRUE(std::filesystem::create_directory(path));
  ChildResult r = uid_in_child(profile);
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("account: " + path + " is not a local account identity (16 bytes): "), std::string::npos)
      << r.output;
}

}  // namespace
