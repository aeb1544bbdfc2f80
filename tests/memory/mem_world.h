// The guest layout of the memory tests: reserved once per test process around a 16 MiB module
// window at 0x7000000000 (the first module there, as in a game). Tests that change memory state
// run their body in a child, so each starts from the layout as reserved.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "tests/support/child.h"

constexpr u64 kModsLo = 0x7000000000ull;
constexpr u64 kModsEnd = 0x7001000000ull;

void mem_world();

// Runs body in a child process; its gtest checks count there, and a failed one fails the test.
// Returns what the child wrote.
std::string in_child(const std::function<void()> &body);

// The page state as the platform reports it (PLAT_MEM_RESERVED, PLAT_PROT_RW, ...).
int page_state(u64 a);
