// Runs code that is expected to end the process (exit 70, 71, 2 ...) in a child process and
// reports how it ended and what it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
  int exit_code = -1;   // exit status, or -1 when the child did not exit normally
  int signal = 0;       // terminating signal, 0 when it exited
  std::string output;   // standard output and standard error, interleaved as written
};

// Forks; the child runs fn and exits 0 if fn returns.
ChildResult run_in_child(const std::function<void()> &fn);

// Runs the program at path with the given arguments and extra environment ("NAME=value"; a
// "NAME" without '=' removes the variable), in the given working folder (empty: the current).
ChildResult run_program(const std::string &path, const std::vector<std::string> &args,
                        const std::vector<std::string> &env = {}, const std::string &cwd = "");
// run_program of the kzv program.
ChildResult run_kzv(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                    const std::string &cwd = "");

// A fresh, empty folder for one test under the build tree.
std::string test_dir(const std::string &name);
