// The trampoline that an interrupted core owner is redirected to. It runs on the thread's own
// stack as ordinary code, outside any signal handler, so the yield goes through the kernel's
// normal paths (kern_ap_yield takes the kernel lock like any checkpoint).
//
// Translated code may keep anything live at the interrupted instruction: every general register,
// the flags, the whole extended state (x87, SSE, AVX, AVX-512 with its mask registers) and the
// 128 bytes below the stack pointer, which the System V ABI lets a leaf function use without
// moving the stack pointer. The stub therefore first steps over that red zone, saves the flags
// and every caller-saved general register (rsi and rdi included: they are caller-saved here),
// saves the extended state with XSAVE under the operating system's enabled mask (FXSAVE on a host
// without XSAVE), gives the called C++ code the state its ABI expects (direction flag clear,
// empty x87 stack, default MXCSR, clean upper vector halves), and undoes all of it before it
// returns to the interrupted instruction with "ret 128", which also gives the red zone back.
// The callee-saved registers (rbx, rbp, r12-r15) are kept by the called functions; rbp, which
// the stub uses as its frame, is pushed too.
#include "core/kernel/kern_ap_int.h"

// Filled by ap_init before the first interrupt is sent.
extern "C" {
u64 kern_ap_xsize = 512;  // bytes of the save area
u64 kern_ap_xmask = 3;    // XSAVE's requested-feature mask (edx:eax)
u8 kern_ap_xsave;         // 1: XSAVE/XRSTOR, 0: FXSAVE/FXRSTOR
u8 kern_ap_avx;           // 1: VZEROUPPER may be used
}

// Slots pushed after the return slot: the flags, nine caller-saved registers and rbp.
asm(R"(
        .pushsection .text
        .globl  kern_ap_stub
        .type   kern_ap_stub, @function
        .p2align 4
kern_ap_stub:
        lea     -128(%rsp), %rsp
        pushq   $0
        pushfq
        pushq   %rax
        pushq   %rcx
        pushq   %rdx
        pushq   %rsi
        pushq   %rdi
        pushq   %r8
        pushq   %r9
        pushq   %r10
        pushq   %r11
        pushq   %rbp
        movq    %rsp, %rbp
        subq    kern_ap_xsize(%rip), %rsp
        andq    $-64, %rsp
        cmpb    $0, kern_ap_xsave(%rip)
        je      1f
        movq    $0, 512(%rsp)
        movq    $0, 520(%rsp)
        movq    $0, 528(%rsp)
        movq    $0, 536(%rsp)
        movq    $0, 544(%rsp)
        movq    $0, 552(%rsp)
        movq    $0, 560(%rsp)
        movq    $0, 568(%rsp)
        movl    kern_ap_xmask(%rip), %eax
        movl    kern_ap_xmask+4(%rip), %edx
        xsave64 (%rsp)
        jmp     2f
1:      fxsave64 (%rsp)
2:      cld
        fninit
        ldmxcsr .Lkern_ap_mxcsr(%rip)
        cmpb    $0, kern_ap_avx(%rip)
        je      3f
        vzeroupper
3:      call    kern_ap_rip@PLT
        movq    %rax, 88(%rbp)
        call    kern_ap_yield@PLT
        cmpb    $0, kern_ap_xsave(%rip)
        je      4f
        movl    kern_ap_xmask(%rip), %eax
        movl    kern_ap_xmask+4(%rip), %edx
        xrstor64 (%rsp)
        jmp     5f
4:      fxrstor64 (%rsp)
5:      movq    %rbp, %rsp
        popq    %rbp
        popq    %r11
        popq    %r10
        popq    %r9
        popq    %r8
        popq    %rdi
        popq    %rsi
        popq    %rdx
        popq    %rcx
        popq    %rax
        popfq
        ret     $128
        .size   kern_ap_stub, .-kern_ap_stub

        .popsection
        .pushsection .rodata
        .p2align 2
.Lkern_ap_mxcsr:
        .long   0x1F80
        .popsection
)");
