// Inside the system report: the pure steps, open to tests with inputs no machine gives them.
#pragma once

#include <cstddef>

#include "core/base/sysinfo.h"

// The brand text from the 48 raw bytes of the processor's brand leaves (they end at the first
// NUL, if any): control bytes become blanks, leading and trailing blanks go. Cut to fit out;
// returns the length written (0 for size 0).
size_t sysinfo_brand_trim(const char raw[48], char *out, size_t n);

// The folder of a file's path: the path up to its last separator ('/' or '\\'), keeping the
// separator when it is the root: the first character, or directly after a drive letter and its
// colon. 0 for a path without a separator or a result that does not fit out.
int sysinfo_folder_of(const char *path, char *out, size_t n);

// The report's graphics lines (two for a device, one without) into out, cut to fit.
void sysinfo_gpu_lines(char *out, size_t n);
