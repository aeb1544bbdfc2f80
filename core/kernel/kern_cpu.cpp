#include "core/kernel/kern_cpu.h"

namespace {
thread_local Cpu *tcur_cpu;
}

Cpu *kern_cpu(void) { return tcur_cpu; }
void kern_cpu_set(Cpu *cpu) { tcur_cpu = cpu; }
