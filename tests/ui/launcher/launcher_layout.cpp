/*
 * Builds a fresh program folder on disk and steers the fake setup tool in it through environment
 * variables, so launcher_layout has to run before launcher_transcript, which needs its paths.
 */
#include "tests/ui/launcher/launcher_layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/support/child.h"

LauncherLayout launcher_layout(const std::string &name, bool with_tool) {
  namespace fs = std::filesystem;
  LauncherLayout l;
  const std::string dir = test_dir(name);
  fs::remove_all(dir);
  l.exe_dir = dir + "/kzv";
  fs::create_directories(l.exe_dir + "/setup/python/bin");
  fs::create_symlink(KZV_PYTHON3, l.exe_dir + "/setup/python/bin/python3");
  if (with_tool) {
    fs::create_directories(l.exe_dir + "/setup/src/tools/prepare");
    fs::copy_file(KZV_SOURCE_DIR "/tests/ui/launcher/fake_prepare.py", l.exe_dir + "/setup/src/tools/prepare/prepare.py");
  }
  l.transcript = dir + "/transcript.txt";
  l.args = dir + "/args.txt";
  return l;
}

void launcher_transcript(const LauncherLayout &l, const std::string &text) {
  std::ofstream(l.transcript) << text;
  // Arguments left by an earlier run are removed, so a test cannot mistake them for those of the
  // next.
  std::filesystem::remove(l.args);
  setenv("KZV_FAKE_TRANSCRIPT", l.transcript.c_str(), 1);
  setenv("KZV_FAKE_ARGS", l.args.c_str(), 1);
}
