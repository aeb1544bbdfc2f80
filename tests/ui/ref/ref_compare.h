// Pictures compared with the reference PNGs kept in tests/ui/ref: every channel within 24 on all
// but 0.2 % of the pixels and a mean channel difference of at most 0.5. A failure writes the
// picture and its difference beside the test's files; KZV_UPDATE_REFS=1 rewrites the reference.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

struct RefVerdict {
  bool ok = false;
  double over_share = 0;  // share of pixels with a channel off by more than 24
  double mean = 0;        // mean absolute channel difference
  std::string why;        // what failed, with the files written
};

// Compares two RGBA pictures of the same size.
RefVerdict ref_judge(const std::vector<u8> &got, const std::vector<u8> &want, int w, int h);
// Compares got (w x h RGBA) with the reference named name (tests/ui/ref/<name>.png); on failure
// writes <out_dir>/<name>.png and <name>-diff.png.
RefVerdict ref_compare(const std::string &name, const std::vector<u8> &got, int w, int h, const std::string &out_dir);
