// The boot: from a configured process to the game running on the guest main thread.
#pragma once

#include "cpu/cpu.h"
#include <cstddef>

#include "platform/plat_types.h"

// Takes the profile's instance lock, checks main.xdsc, loads and links the game, seals the host
// functions and runs the game on the guest main thread. Does not return while the game runs.
void rt_boot(void);
// A boot-test event from the service overrides while the boot flag of RtConfig is set: "qgx" at
// the first graphics bootstrap call (detail: the procedure asked for), "checkpoint" at the focus
// handling call. In the --boot mode the first "qgx" event ends the run with the pass line.
void rt_boot_event(const char *what, Cpu *cpu, const char *detail);

// Why a main.xdsc cannot run here (the message, in buf when it has numbers), or null when it
// asks for the main thread the kernel builds: priority 44, core 0, a 1 MiB stack.
const char *boot_xdsc_problem(const u8 *d, u64 len, char *buf, size_t n);

// When the guest was started (kern_now_ns).
extern u64 rt_guest_start_ns;

// What the guest main thread runs: vz::init::Start with the loader's three callbacks.
void boot_guest_main(Cpu *c);
// Registers the three loader callbacks as host functions; before the table is sealed.
void boot_register_callbacks(void);
