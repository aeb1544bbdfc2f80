// The vkframe title booted as the program boots it (the software driver, validated) in a child
// process with extra settings, run to its end.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child.h"

// At the game's exit: the replay and the presents finished, so that what they write is complete,
// then the child ends with 0.
void vkframe_title_finish(void);
ChildResult run_vkframe_title(const std::string &profile, const std::vector<std::string> &settings);

// How often needle occurs in hay (overlapping counts).
inline int count_of(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}
