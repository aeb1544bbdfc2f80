// The outside tools: where each layout finds them, paths too long refused, the command line, and
// their output cut into lines (carriage returns, long lines, a line cut by a kill).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "ui/launcher/launcher_tool.h"

namespace {

namespace fs = std::filesystem;

void touch(const std::string &path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

TEST(Tool, LayoutsInOrder) {
  const std::string dir = test_dir("tool_layouts");
  fs::remove_all(dir);
  const std::string exe = dir + "/app/bin";
  char interp[TOOL_PATH_MAX], script[TOOL_PATH_MAX];
  fs::create_directories(exe);
  EXPECT_FALSE(find_tool(exe.c_str(), "prepare/prepare.py", interp, script, sizeof interp));
  // The development layout: beside the build folder.
  touch(dir + "/app/.venv/bin/python3");
  touch(dir + "/app/tools/prepare/prepare.py");
  ASSERT_TRUE(find_tool(exe.c_str(), "prepare/prepare.py", interp, script, sizeof interp));
  EXPECT_EQ(std::string(interp), exe + "/../.venv/bin/python3");
  EXPECT_EQ(std::string(script), exe + "/../tools/prepare/prepare.py");
  // The shipped layout wins, but only with both of its files.
  touch(exe + "/setup/python/bin/python3");
  ASSERT_TRUE(find_tool(exe.c_str(), "prepare/prepare.py", interp, script, sizeof interp));
  EXPECT_EQ(std::string(interp), exe + "/../.venv/bin/python3");
  touch(exe + "/setup/src/tools/prepare/prepare.py");
  ASSERT_TRUE(find_tool(exe.c_str(), "prepare/prepare.py", interp, script, sizeof interp));
  EXPECT_EQ(std::string(interp), exe + "/setup/python/bin/python3");
  EXPECT_EQ(std::string(script), exe + "/setup/src/tools/prepare/prepare.py");
  char path[TOOL_PATH_MAX];
  EXPECT_TRUE(setup_tool(exe.c_str(), "prepare/prepare.py", path, sizeof path));
  EXPECT_EQ(std::string(path), exe + "/setup/src/tools/prepare/prepare.py");
  EXPECT_FALSE(setup_tool(exe.c_str(), "prepare/other.txt", path, sizeof path));

  // Our own tools: subcommands of kzv-tool, named without ".py".
  EXPECT_FALSE(find_tool(exe.c_str(), "mod/merge.py", interp, script, sizeof interp));
  touch(exe + "/kzv-tool");
  ASSERT_TRUE(find_tool(exe.c_str(), "mod/merge.py", interp, script, sizeof interp));
  EXPECT_EQ(std::string(interp), exe + "/kzv-tool");
  EXPECT_EQ(std::string(script), "mod/merge");
}

// A path that would not fit is refused, never cut (a cut path can name another file).
TEST(Tool, PathsTooLongAreRefused) {
  const std::string dir = test_dir("tool_long");
  fs::remove_all(dir);
  std::string exe = dir;
  while (exe.size() < TOOL_PATH_MAX - 40) exe += "/" + std::string(50, 'd');
  exe.resize(TOOL_PATH_MAX - 40);
  char interp[TOOL_PATH_MAX], script[TOOL_PATH_MAX];
  EXPECT_FALSE(find_tool(exe.c_str(), "prepare/prepare.py", interp, script, sizeof interp));
  EXPECT_FALSE(find_tool(exe.c_str(), "mod/merge.py", interp, script, sizeof interp));
  EXPECT_FALSE(find_tool(dir.c_str(), std::string(TOOL_PATH_MAX, 'r').c_str(), interp, script, sizeof interp));
  char path[TOOL_PATH_MAX];
  EXPECT_FALSE(setup_tool(exe.c_str(), "prepare/prepare.py", path, sizeof path));
}

TEST(Tool, SplitAtTheFirstBlank) {
  struct Row {
    const char *line, *word, *rest;
  } rows[] = {{"step check", "step", "check"}, {"done", "done", nullptr}, {"error io disk full", "error", "io disk full"},
              {"error ", "error", ""},         {" x", "", "x"},           {"", "", nullptr}};
  for (const Row &r : rows) {
    std::string copy = r.line;
    const char *word, *rest;
    tool_split(copy.data(), &word, &rest);
    EXPECT_STREQ(word, r.word) << r.line;
    if (r.rest) EXPECT_STREQ(rest, r.rest) << r.line;
    else EXPECT_EQ(rest, nullptr) << r.line;
  }
}

// The lines of a shell script run as a tool (no "-I": not a Python script).
std::vector<std::string> lines_of(const std::string &name, const std::string &body, int *code) {
  const std::string path = test_dir("tool_lines") + "/" + name + ".sh";
  std::ofstream(path) << body;
  const char *args[] = {"one", "two words", nullptr};
  char err[256];
  ToolLines t{};
  t.child = tool_start("/bin/sh", path.c_str(), args, err, sizeof err);
  EXPECT_NE(t.child, nullptr) << err;
  std::vector<std::string> out;
  if (!t.child) return out;
  while (tool_next_line(&t)) out.push_back(t.line);
  *code = plat_child_wait(t.child);
  plat_child_free(t.child);
  return out;
}

TEST(Tool, LinesOfTheOutput) {
  int code = 0;
  EXPECT_EQ(lines_of("args", "echo \"$1|$2\"; exit 4\n", &code), (std::vector<std::string>{"one|two words"}));
  EXPECT_EQ(code, 4);
  EXPECT_EQ(lines_of("crlf", "printf 'a\\r\\nb\\rc\\n\\n'\n", &code), (std::vector<std::string>{"a", "bc", ""}));
  // 5000 letters: the first 2047 kept; the next line is whole.
  const std::vector<std::string> lng = lines_of("long", "head -c 5000 /dev/zero | tr '\\0' x; echo; echo after\n", &code);
  ASSERT_EQ(lng.size(), 2u);
  EXPECT_EQ(lng[0], std::string(TOOL_LINE_MAX, 'x'));
  EXPECT_EQ(lng[1], "after");
  // Killed in the middle of a line: the cut line is not a line.
  EXPECT_EQ(lines_of("kill", "echo whole; printf 'half'; kill -9 $$\n", &code), (std::vector<std::string>{"whole"}));
  EXPECT_EQ(code, -1);
}

TEST(Tool, AToolThatCannotStart) {
  char err[256];
  EXPECT_EQ(tool_start("/nonexistent/python3", "x.py", nullptr, err, sizeof err), nullptr);
  EXPECT_EQ(std::string(err), "/nonexistent/python3: No such file or directory");
}

}  // namespace
