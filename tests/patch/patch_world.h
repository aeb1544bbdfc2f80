// The test title booted as far as the game patches go, in a child process per test: settings
// from the environment given, the title loaded and linked, the patch sets decided
// (rt_patches_init), the sequence watch and race-scene hooks installed, the host functions sealed
// with the patch page bound. The body then runs on the guest main thread and reaches the title's
// detours through the dispatcher, as the game does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "tests/support/child.h"

typedef std::function<void(Cpu *)> PatchBody;

// Runs body as above; the child exits 1 when a check failed, 0 otherwise, and is stopped after
// limit_s seconds. env entries are "NAME=value".
ChildResult patched_title_run(const std::vector<std::string> &env, const PatchBody &body, int limit_s = 60);
// patched_title_run, expecting every check in the child to pass.
void in_patched_title(const std::vector<std::string> &env, const PatchBody &body);

// The guest address of a function or object the title exports (kzt_...); a failed check when
// there is none.
u64 title_symbol(const char *name);
// A zeroed block of guest memory (the kernel region), 16-byte aligned.
template <typename T = unsigned char>
T *patch_alloc(u64 n = sizeof(T));
void *patch_alloc_bytes(u64 n);
template <typename T>
T *patch_alloc(u64 n) {
  return static_cast<T *>(patch_alloc_bytes(n));
}
