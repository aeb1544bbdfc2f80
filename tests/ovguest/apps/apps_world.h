// The test title loaded and linked in a child process, with the body run on its guest main
// thread: the application services meet the game's own SDK code as they do in a game.
#pragma once

#include <functional>

#include "cpu/cpu.h"
#include "tests/support/child.h"

typedef std::function<void(Cpu *)> AppsBody;

// Runs body on the guest main thread of a child that loaded the test title; before the host
// functions are sealed, before_seal runs (may be empty). The child exits 1 when a check failed
// and is stopped after 60 seconds.
ChildResult apps_title_run(const AppsBody &body, const std::function<void()> &before_seal = {});
// apps_title_run, expecting every check in the child to pass.
void apps_in_title(const AppsBody &body, const std::function<void()> &before_seal = {});

// The guest address of a defined symbol of the title (a failed check when missing).
u64 apps_sym(const char *name);
// A zeroed block of guest memory.
u8 *apps_alloc(u64 n);
// The SDK's own set-up of the calling main thread, as vz::init::Start runs it.
void apps_sdk_main(Cpu *c);
