// The check that a file is a whole x86-64 shared library before the dynamic loader maps it:
// the loader trusts the file's tables, so a truncated or damaged library would otherwise end the
// process with a bus error, a segmentation fault or the loader's own assertion.
#pragma once

#include "platform/plat_types.h"

// NULL when the bytes are a 64-bit little-endian x86-64 shared object whose headers, segments
// and the dynamic tables the loader reads (relocations, symbols, hashes, strings, versions) lie
// inside the file and agree with each other; otherwise why not, as a clause ("it ends at byte
// 12288, inside its segment 3 ...") written to why.
const char *posix_elf_problem(const u8 *file, u64 size, char *why, size_t n);
