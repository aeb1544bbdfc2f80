#pragma once

#include "cpu/cpu.h"

// The register file of the guest thread or fiber running on this host thread, or null on a
// host thread. Read without a lock (the crash report reads it on the faulting thread).
Cpu *kern_cpu(void);
// Makes the calling host thread report cpu as its running register file without any kernel
// thread behind it (null undoes it). Only for tests of the crash report.
void kern_cpu_set(Cpu *cpu);
