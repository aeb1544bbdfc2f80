/*
 * Runs the reference program in a child process, checks its exit code and output, then loads the
 * picture file it wrote.
 */
#include "tests/vk/exec/frame/frame_vkref.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/child.h"
#include "tests/vk/exec/frame/frame_texels.h"

std::vector<u8> vkref_picture(u32 k, const std::vector<std::string> &extra, const std::string &path) {
  std::vector<std::string> args = {KZV_VKREF_EXE, "--validate", "--frame", std::to_string(k), "--out", path};
  args.insert(args.end(), extra.begin(), extra.end());
  const ChildResult r = run_in_child([&] {
    std::vector<char *> argv;
    // The pointers borrow from args, which stays unchanged until execv.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; 127 then fails the exit check below, and the caller gets an
    // empty vector.
    _exit(127);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("validation"), std::string::npos) << r.output;
  if (r.exit_code != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<u8> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(px.size(), 4u * kFramePictureSize * kFramePictureSize) << path;
  return px;
}
