// Guest memory for the watch tests: the layout reserved once per test process, and in each
// child a committed heap to watch. Every case runs in a child, since the watches are decided
// once per process and leave pages protected.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/plat_types.h"

constexpr u64 kMiB = 1ull << 20;
constexpr u64 kPage = 4096;

// The start of the game's heap; the first 2 MiB are committed read-write by watch_child.
u64 heap();

// Runs body in a child with these settings (a null value unsets the key) and a 4 MiB heap whose
// first 2 MiB are committed; its gtest checks count there. Returns what the child wrote.
std::string watch_child(const char *write_watch, const char *spirv_dump, const char *gen_watch,
                        const std::function<void()> &body);

// Occurrences of what in s.
size_t count(const std::string &s, const std::string &what);
// The page state as the platform reports it (PLAT_PROT_RW, PLAT_PROT_READ, ...).
int page_state(u64 a);
// "%#llx" of v.
std::string hex(u64 v);
// Stores v at a with one plain store, as game or host code would.
void poke(u64 a, u64 v);
