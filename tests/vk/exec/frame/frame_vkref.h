// Running the reference program (vkref) from the tests: the picture of one frame, drawn with the
// validation layer on the software driver the test runs with.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

// The 64 x 64 RGBA8 picture of frame k with the extra options, written to path and read back.
// Fails the calling test (and returns nothing) when vkref does not end with 0, or when it reports a
// validation message.
std::vector<u8> vkref_picture(u32 k, const std::vector<std::string> &extra, const std::string &path);
