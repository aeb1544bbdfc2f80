// Every key the program reads through a typed reader must have a row in the settings table:
// such a read of a row-less key ends the process. Keys without a row are read with cfg_get.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/base/cfg.h"

namespace {

// "KZV_..." names passed as a literal to cfg_value, cfg_bool, cfg_int or cfg_double.
std::set<std::string> typed_reads(const std::string &text) {
  static const std::regex call(R"re(\bcfg_(?:value|bool|int|double)\s*\(\s*"(KZV_[A-Za-z0-9_]+)")re");
  std::set<std::string> keys;
  for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
    keys.insert((*it)[1]);
  return keys;
}

TEST(CfgKeys, ScannerFindsTypedReads) {
  std::set<std::string> found = typed_reads(
      "int a = cfg_bool(\"KZV_SPIN\");\n"
      "double b = cfg_double( \"KZV_RB_EXTRA_MIB\" );\n"
      "const char *c = cfg_get(\"KZV_PLAYER\");\n"
      "int d = my_cfg_int(\"KZV_X\");\n"
      "int e = cfg_int(name);\n");
  EXPECT_EQ(found, (std::set<std::string>{"KZV_SPIN", "KZV_RB_EXTRA_MIB"}));
}

TEST(CfgKeys, EveryKeyReadThroughATypedReaderHasARow) {
  namespace fs = std::filesystem;
  std::set<std::string> keys;
  int files = 0;
  for (const char *dir : {"platform", "core", "cpu", "sdk", "gfx", "audio", "input", "ui", "probes"}) {
    fs::path root = fs::path(KZV_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
      std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".c" && ext != ".h")) continue;
      std::ifstream f(e.path());
      std::stringstream s;
      s << f.rdbuf();
      files++;
      for (const std::string &k : typed_reads(s.str())) {
        keys.insert(k);
        EXPECT_NE(cfg_meta(k.c_str()), nullptr)
            << k << " (" << e.path().string() << ") is read through a typed reader but has no "
            << "row in the settings table: read it with cfg_get and parse it where it is used";
      }
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_FALSE(keys.empty());  // the scan saw the tree
}

}  // namespace
