// The fiber context switch. Only what the calling convention keeps across a call is saved:
// rbx, rbp, r12-r15, MXCSR and the x87 control word; the stack pointer goes to *save_sp.
//
//   void plat_fiber_swap(u64 *save_sp, u64 new_sp);
//
// A new fiber's stack holds the same frame, returning into plat_fiber_entry with r12 = its
// record and r13 = the function that starts it.
asm(R"(
    .text
    .globl plat_fiber_swap
    .hidden plat_fiber_swap
    .type plat_fiber_swap, @function
    .p2align 4
plat_fiber_swap:
    .cfi_startproc
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size plat_fiber_swap, .-plat_fiber_swap

    .globl plat_fiber_entry
    .hidden plat_fiber_entry
    .type plat_fiber_entry, @function
    .p2align 4
plat_fiber_entry:
    .cfi_startproc
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size plat_fiber_entry, .-plat_fiber_entry
)");
