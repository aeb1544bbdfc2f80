// The calling host thread's guest thread. A fiber may resume on another host thread, so the
// thread-local slot's address is computed afresh on every access, never kept across a call.
#include "core/kernel/kern_cpu.h"

#include "core/kernel/kern_int.h"

namespace {

thread_local RtThread *tcur_v;

__attribute__((noinline)) RtThread **tcur_slot() {
  RtThread **p = &tcur_v;
  asm volatile("" : "+r"(p)::"memory");
  return p;
}

}  // namespace

RtThread *tcur(void) { return *tcur_slot(); }
void tcur_set(RtThread *t) { *tcur_slot() = t; }

Cpu *kern_cpu(void) {
  RtThread *t = tcur();
  return t ? t->cur : nullptr;
}

void kern_cpu_set(Cpu *cpu) {
  if (!cpu) {
    tcur_set(nullptr);
    return;
  }
  // A stand-in record that only kern_cpu reads.
  static thread_local RtThread bare;
  bare.cur = cpu;
  tcur_set(&bare);
}
