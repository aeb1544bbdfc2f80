// A loop as translated game code can be: no supervisor call, no indirect branch, every general
// register, ymm0-15 (and with AVX-512 zmm16-31 and k1-k7) loaded with known values, 112 bytes of
// data in the red zone below the stack pointer and the direction flag set. It spins until
// ap_spin_stop is set, then stores what it holds into ap_spin_out and goes on in ap_spin_done.
// The exit test (compare, then a conditional branch on the zero flag) would leave early if the
// flags were lost at an interruption between the two.
#include "tests/kernel/ap_spin.h"

#include <cstddef>

ApSpinRegs ap_spin_in, ap_spin_out;
volatile u32 ap_spin_stop;
volatile u64 ap_spin_iters;
u8 ap_spin_zmm;

static_assert(offsetof(ApSpinRegs, rz) == 128 && offsetof(ApSpinRegs, flags) == 240 &&
                  offsetof(ApSpinRegs, v) == 256 && offsetof(ApSpinRegs, z) == 768 &&
                  offsetof(ApSpinRegs, k) == 1792,
              "the loop's offsets");

asm(R"(
        .pushsection .text
        .globl  ap_spin
        .type   ap_spin, @function
        .p2align 4
ap_spin:
        pushq   %rdi
        std
        cmpb    $0, ap_spin_zmm(%rip)
        je      1f
        vmovdqu64 ap_spin_in+768(%rip), %zmm16
        vmovdqu64 ap_spin_in+832(%rip), %zmm17
        vmovdqu64 ap_spin_in+896(%rip), %zmm18
        vmovdqu64 ap_spin_in+960(%rip), %zmm19
        vmovdqu64 ap_spin_in+1024(%rip), %zmm20
        vmovdqu64 ap_spin_in+1088(%rip), %zmm21
        vmovdqu64 ap_spin_in+1152(%rip), %zmm22
        vmovdqu64 ap_spin_in+1216(%rip), %zmm23
        vmovdqu64 ap_spin_in+1280(%rip), %zmm24
        vmovdqu64 ap_spin_in+1344(%rip), %zmm25
        vmovdqu64 ap_spin_in+1408(%rip), %zmm26
        vmovdqu64 ap_spin_in+1472(%rip), %zmm27
        vmovdqu64 ap_spin_in+1536(%rip), %zmm28
        vmovdqu64 ap_spin_in+1600(%rip), %zmm29
        vmovdqu64 ap_spin_in+1664(%rip), %zmm30
        vmovdqu64 ap_spin_in+1728(%rip), %zmm31
        kmovq   ap_spin_in+1792(%rip), %k1
        kmovq   ap_spin_in+1800(%rip), %k2
        kmovq   ap_spin_in+1808(%rip), %k3
        kmovq   ap_spin_in+1816(%rip), %k4
        kmovq   ap_spin_in+1824(%rip), %k5
        kmovq   ap_spin_in+1832(%rip), %k6
        kmovq   ap_spin_in+1840(%rip), %k7
1:
        movq    ap_spin_in+128(%rip), %rax
        movq    %rax, -128(%rsp)
        movq    ap_spin_in+136(%rip), %rax
        movq    %rax, -120(%rsp)
        movq    ap_spin_in+144(%rip), %rax
        movq    %rax, -112(%rsp)
        movq    ap_spin_in+152(%rip), %rax
        movq    %rax, -104(%rsp)
        movq    ap_spin_in+160(%rip), %rax
        movq    %rax, -96(%rsp)
        movq    ap_spin_in+168(%rip), %rax
        movq    %rax, -88(%rsp)
        movq    ap_spin_in+176(%rip), %rax
        movq    %rax, -80(%rsp)
        movq    ap_spin_in+184(%rip), %rax
        movq    %rax, -72(%rsp)
        movq    ap_spin_in+192(%rip), %rax
        movq    %rax, -64(%rsp)
        movq    ap_spin_in+200(%rip), %rax
        movq    %rax, -56(%rsp)
        movq    ap_spin_in+208(%rip), %rax
        movq    %rax, -48(%rsp)
        movq    ap_spin_in+216(%rip), %rax
        movq    %rax, -40(%rsp)
        movq    ap_spin_in+224(%rip), %rax
        movq    %rax, -32(%rsp)
        movq    ap_spin_in+232(%rip), %rax
        movq    %rax, -24(%rsp)
        vmovdqu ap_spin_in+256(%rip), %ymm0
        vmovdqu ap_spin_in+288(%rip), %ymm1
        vmovdqu ap_spin_in+320(%rip), %ymm2
        vmovdqu ap_spin_in+352(%rip), %ymm3
        vmovdqu ap_spin_in+384(%rip), %ymm4
        vmovdqu ap_spin_in+416(%rip), %ymm5
        vmovdqu ap_spin_in+448(%rip), %ymm6
        vmovdqu ap_spin_in+480(%rip), %ymm7
        vmovdqu ap_spin_in+512(%rip), %ymm8
        vmovdqu ap_spin_in+544(%rip), %ymm9
        vmovdqu ap_spin_in+576(%rip), %ymm10
        vmovdqu ap_spin_in+608(%rip), %ymm11
        vmovdqu ap_spin_in+640(%rip), %ymm12
        vmovdqu ap_spin_in+672(%rip), %ymm13
        vmovdqu ap_spin_in+704(%rip), %ymm14
        vmovdqu ap_spin_in+736(%rip), %ymm15
        movq    ap_spin_in+0(%rip), %rax
        movq    ap_spin_in+8(%rip), %rbx
        movq    ap_spin_in+16(%rip), %rcx
        movq    ap_spin_in+24(%rip), %rdx
        movq    ap_spin_in+32(%rip), %rsi
        movq    ap_spin_in+40(%rip), %rdi
        movq    ap_spin_in+48(%rip), %rbp
        movq    ap_spin_in+56(%rip), %r8
        movq    ap_spin_in+64(%rip), %r9
        movq    ap_spin_in+72(%rip), %r10
        movq    ap_spin_in+80(%rip), %r11
        movq    ap_spin_in+88(%rip), %r12
        movq    ap_spin_in+96(%rip), %r13
        movq    ap_spin_in+104(%rip), %r14
        movq    ap_spin_in+112(%rip), %r15
2:      addq    $1, ap_spin_iters(%rip)
        cmpl    $0, ap_spin_stop(%rip)
        je      2b
        movq    %rax, ap_spin_out+0(%rip)
        movq    %rbx, ap_spin_out+8(%rip)
        movq    %rcx, ap_spin_out+16(%rip)
        movq    %rdx, ap_spin_out+24(%rip)
        movq    %rsi, ap_spin_out+32(%rip)
        movq    %rdi, ap_spin_out+40(%rip)
        movq    %rbp, ap_spin_out+48(%rip)
        movq    %r8, ap_spin_out+56(%rip)
        movq    %r9, ap_spin_out+64(%rip)
        movq    %r10, ap_spin_out+72(%rip)
        movq    %r11, ap_spin_out+80(%rip)
        movq    %r12, ap_spin_out+88(%rip)
        movq    %r13, ap_spin_out+96(%rip)
        movq    %r14, ap_spin_out+104(%rip)
        movq    %r15, ap_spin_out+112(%rip)
        vmovdqu %ymm0, ap_spin_out+256(%rip)
        vmovdqu %ymm1, ap_spin_out+288(%rip)
        vmovdqu %ymm2, ap_spin_out+320(%rip)
        vmovdqu %ymm3, ap_spin_out+352(%rip)
        vmovdqu %ymm4, ap_spin_out+384(%rip)
        vmovdqu %ymm5, ap_spin_out+416(%rip)
        vmovdqu %ymm6, ap_spin_out+448(%rip)
        vmovdqu %ymm7, ap_spin_out+480(%rip)
        vmovdqu %ymm8, ap_spin_out+512(%rip)
        vmovdqu %ymm9, ap_spin_out+544(%rip)
        vmovdqu %ymm10, ap_spin_out+576(%rip)
        vmovdqu %ymm11, ap_spin_out+608(%rip)
        vmovdqu %ymm12, ap_spin_out+640(%rip)
        vmovdqu %ymm13, ap_spin_out+672(%rip)
        vmovdqu %ymm14, ap_spin_out+704(%rip)
        vmovdqu %ymm15, ap_spin_out+736(%rip)
        movq    -128(%rsp), %rax
        movq    %rax, ap_spin_out+128(%rip)
        movq    -120(%rsp), %rax
        movq    %rax, ap_spin_out+136(%rip)
        movq    -112(%rsp), %rax
        movq    %rax, ap_spin_out+144(%rip)
        movq    -104(%rsp), %rax
        movq    %rax, ap_spin_out+152(%rip)
        movq    -96(%rsp), %rax
        movq    %rax, ap_spin_out+160(%rip)
        movq    -88(%rsp), %rax
        movq    %rax, ap_spin_out+168(%rip)
        movq    -80(%rsp), %rax
        movq    %rax, ap_spin_out+176(%rip)
        movq    -72(%rsp), %rax
        movq    %rax, ap_spin_out+184(%rip)
        movq    -64(%rsp), %rax
        movq    %rax, ap_spin_out+192(%rip)
        movq    -56(%rsp), %rax
        movq    %rax, ap_spin_out+200(%rip)
        movq    -48(%rsp), %rax
        movq    %rax, ap_spin_out+208(%rip)
        movq    -40(%rsp), %rax
        movq    %rax, ap_spin_out+216(%rip)
        movq    -32(%rsp), %rax
        movq    %rax, ap_spin_out+224(%rip)
        movq    -24(%rsp), %rax
        movq    %rax, ap_spin_out+232(%rip)
        pushfq
        popq    %rax
        movq    %rax, ap_spin_out+240(%rip)
        cld
        cmpb    $0, ap_spin_zmm(%rip)
        je      3f
        vmovdqu64 %zmm16, ap_spin_out+768(%rip)
        vmovdqu64 %zmm17, ap_spin_out+832(%rip)
        vmovdqu64 %zmm18, ap_spin_out+896(%rip)
        vmovdqu64 %zmm19, ap_spin_out+960(%rip)
        vmovdqu64 %zmm20, ap_spin_out+1024(%rip)
        vmovdqu64 %zmm21, ap_spin_out+1088(%rip)
        vmovdqu64 %zmm22, ap_spin_out+1152(%rip)
        vmovdqu64 %zmm23, ap_spin_out+1216(%rip)
        vmovdqu64 %zmm24, ap_spin_out+1280(%rip)
        vmovdqu64 %zmm25, ap_spin_out+1344(%rip)
        vmovdqu64 %zmm26, ap_spin_out+1408(%rip)
        vmovdqu64 %zmm27, ap_spin_out+1472(%rip)
        vmovdqu64 %zmm28, ap_spin_out+1536(%rip)
        vmovdqu64 %zmm29, ap_spin_out+1600(%rip)
        vmovdqu64 %zmm30, ap_spin_out+1664(%rip)
        vmovdqu64 %zmm31, ap_spin_out+1728(%rip)
        kmovq   %k1, ap_spin_out+1792(%rip)
        kmovq   %k2, ap_spin_out+1800(%rip)
        kmovq   %k3, ap_spin_out+1808(%rip)
        kmovq   %k4, ap_spin_out+1816(%rip)
        kmovq   %k5, ap_spin_out+1824(%rip)
        kmovq   %k6, ap_spin_out+1832(%rip)
        kmovq   %k7, ap_spin_out+1840(%rip)
3:      vzeroupper
        popq    %rdi
        jmp     ap_spin_done@PLT
        .size   ap_spin, .-ap_spin
        .globl  ap_spin_end
        .type   ap_spin_end, @function
ap_spin_end:
        ret
        .size   ap_spin_end, .-ap_spin_end
        .popsection
)");
