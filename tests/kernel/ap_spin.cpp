// A loop as translated game code can be: no supervisor call, no indirect branch, every general
// register, ymm0-15 (and with AVX-512 zmm16-31 and k1-k7) loaded with known values, 112 bytes of
// data in the red zone below the stack pointer and the direction flag set. Its job (an ApSpinJob)
// comes in x0 and stays in r15, whose expected value therefore is the job's address. It spins
// until the job's stop word is set, then stores what it holds into the job's out and goes on in
// ap_spin_done. The exit test (compare, then a conditional branch on the zero flag) would leave
// early if the flags were lost at an interruption between the two.
#include "tests/kernel/ap_spin.h"

#include <cstddef>

// The assembly below uses plain numbers for offsets, so these checks stop the build when a struct
// changes without it. This one covers (%rdi), from which the loop takes the job's address.
static_assert(offsetof(Cpu, x) == 0, "the loop reads x0 at the Cpu's start");
// The 15 registers and a pad fill 128 bytes, the 14 red zone words end at 240, and flags with its
// pad end at 256. The vectors follow: 16 times 32 bytes up to 768, then 16 times 64 up to 1792.
static_assert(offsetof(ApSpinRegs, rz) == 128 && offsetof(ApSpinRegs, flags) == 240 &&
                  offsetof(ApSpinRegs, v) == 256 && offsetof(ApSpinRegs, z) == 768 &&
                  offsetof(ApSpinRegs, k) == 1792,
              "the loop's register offsets");
// The masks end at 1848, which the 64-byte alignment rounds up to 1856, the size of one
// ApSpinRegs. A saved value therefore lies 1856 bytes above its input: flags go to 1856 + 240 =
// 2096.
static_assert(offsetof(ApSpinJob, in) == 0 && offsetof(ApSpinJob, out) == 1856 &&
                  offsetof(ApSpinJob, stop) == 3712 && offsetof(ApSpinJob, zmm) == 3716 &&
                  offsetof(ApSpinJob, iters) == 3720,
              "the loop's job offsets");

// rax carries the red zone words, so it gets its own value after them and is saved before they are
// read back. No push or call may come between filling and reading the red zone. The pushed rdi
// keeps the Cpu while rdi holds a test value; popping it also restores the entry stack, so the
// jump reaches ap_spin_done as a call would. The flags are saved before cld, which the calling
// convention requires, and vzeroupper waits until the ymm registers are stored. Callee-saved
// registers are not restored, because ap_spin_done never returns.
asm(R"(
        .pushsection .text
        .globl  ap_spin
        .type   ap_spin, @function
        .p2align 4
ap_spin:
        pushq   %rdi
        movq    (%rdi), %r15
        std
        cmpl    $0, 3716(%r15)
        je      1f
        vmovdqu64 768(%r15), %zmm16
        vmovdqu64 832(%r15), %zmm17
        vmovdqu64 896(%r15), %zmm18
        vmovdqu64 960(%r15), %zmm19
        vmovdqu64 1024(%r15), %zmm20
        vmovdqu64 1088(%r15), %zmm21
        vmovdqu64 1152(%r15), %zmm22
        vmovdqu64 1216(%r15), %zmm23
        vmovdqu64 1280(%r15), %zmm24
        vmovdqu64 1344(%r15), %zmm25
        vmovdqu64 1408(%r15), %zmm26
        vmovdqu64 1472(%r15), %zmm27
        vmovdqu64 1536(%r15), %zmm28
        vmovdqu64 1600(%r15), %zmm29
        vmovdqu64 1664(%r15), %zmm30
        vmovdqu64 1728(%r15), %zmm31
        kmovq   1792(%r15), %k1
        kmovq   1800(%r15), %k2
        kmovq   1808(%r15), %k3
        kmovq   1816(%r15), %k4
        kmovq   1824(%r15), %k5
        kmovq   1832(%r15), %k6
        kmovq   1840(%r15), %k7
1:
        movq    128(%r15), %rax
        movq    %rax, -128(%rsp)
        movq    136(%r15), %rax
        movq    %rax, -120(%rsp)
        movq    144(%r15), %rax
        movq    %rax, -112(%rsp)
        movq    152(%r15), %rax
        movq    %rax, -104(%rsp)
        movq    160(%r15), %rax
        movq    %rax, -96(%rsp)
        movq    168(%r15), %rax
        movq    %rax, -88(%rsp)
        movq    176(%r15), %rax
        movq    %rax, -80(%rsp)
        movq    184(%r15), %rax
        movq    %rax, -72(%rsp)
        movq    192(%r15), %rax
        movq    %rax, -64(%rsp)
        movq    200(%r15), %rax
        movq    %rax, -56(%rsp)
        movq    208(%r15), %rax
        movq    %rax, -48(%rsp)
        movq    216(%r15), %rax
        movq    %rax, -40(%rsp)
        movq    224(%r15), %rax
        movq    %rax, -32(%rsp)
        movq    232(%r15), %rax
        movq    %rax, -24(%rsp)
        vmovdqu 256(%r15), %ymm0
        vmovdqu 288(%r15), %ymm1
        vmovdqu 320(%r15), %ymm2
        vmovdqu 352(%r15), %ymm3
        vmovdqu 384(%r15), %ymm4
        vmovdqu 416(%r15), %ymm5
        vmovdqu 448(%r15), %ymm6
        vmovdqu 480(%r15), %ymm7
        vmovdqu 512(%r15), %ymm8
        vmovdqu 544(%r15), %ymm9
        vmovdqu 576(%r15), %ymm10
        vmovdqu 608(%r15), %ymm11
        vmovdqu 640(%r15), %ymm12
        vmovdqu 672(%r15), %ymm13
        vmovdqu 704(%r15), %ymm14
        vmovdqu 736(%r15), %ymm15
        movq    0(%r15), %rax
        movq    8(%r15), %rbx
        movq    16(%r15), %rcx
        movq    24(%r15), %rdx
        movq    32(%r15), %rsi
        movq    40(%r15), %rdi
        movq    48(%r15), %rbp
        movq    56(%r15), %r8
        movq    64(%r15), %r9
        movq    72(%r15), %r10
        movq    80(%r15), %r11
        movq    88(%r15), %r12
        movq    96(%r15), %r13
        movq    104(%r15), %r14
2:      addq    $1, 3720(%r15)
        cmpl    $0, 3712(%r15)
        je      2b
        movq    %rax, 1856(%r15)
        movq    %rbx, 1864(%r15)
        movq    %rcx, 1872(%r15)
        movq    %rdx, 1880(%r15)
        movq    %rsi, 1888(%r15)
        movq    %rdi, 1896(%r15)
        movq    %rbp, 1904(%r15)
        movq    %r8, 1912(%r15)
        movq    %r9, 1920(%r15)
        movq    %r10, 1928(%r15)
        movq    %r11, 1936(%r15)
        movq    %r12, 1944(%r15)
        movq    %r13, 1952(%r15)
        movq    %r14, 1960(%r15)
        movq    %r15, 1968(%r15)
        vmovdqu %ymm0, 2112(%r15)
        vmovdqu %ymm1, 2144(%r15)
        vmovdqu %ymm2, 2176(%r15)
        vmovdqu %ymm3, 2208(%r15)
        vmovdqu %ymm4, 2240(%r15)
        vmovdqu %ymm5, 2272(%r15)
        vmovdqu %ymm6, 2304(%r15)
        vmovdqu %ymm7, 2336(%r15)
        vmovdqu %ymm8, 2368(%r15)
        vmovdqu %ymm9, 2400(%r15)
        vmovdqu %ymm10, 2432(%r15)
        vmovdqu %ymm11, 2464(%r15)
        vmovdqu %ymm12, 2496(%r15)
        vmovdqu %ymm13, 2528(%r15)
        vmovdqu %ymm14, 2560(%r15)
        vmovdqu %ymm15, 2592(%r15)
        movq    -128(%rsp), %rax
        movq    %rax, 1984(%r15)
        movq    -120(%rsp), %rax
        movq    %rax, 1992(%r15)
        movq    -112(%rsp), %rax
        movq    %rax, 2000(%r15)
        movq    -104(%rsp), %rax
        movq    %rax, 2008(%r15)
        movq    -96(%rsp), %rax
        movq    %rax, 2016(%r15)
        movq    -88(%rsp), %rax
        movq    %rax, 2024(%r15)
        movq    -80(%rsp), %rax
        movq    %rax, 2032(%r15)
        movq    -72(%rsp), %rax
        movq    %rax, 2040(%r15)
        movq    -64(%rsp), %rax
        movq    %rax, 2048(%r15)
        movq    -56(%rsp), %rax
        movq    %rax, 2056(%r15)
        movq    -48(%rsp), %rax
        movq    %rax, 2064(%r15)
        movq    -40(%rsp), %rax
        movq    %rax, 2072(%r15)
        movq    -32(%rsp), %rax
        movq    %rax, 2080(%r15)
        movq    -24(%rsp), %rax
        movq    %rax, 2088(%r15)
        pushfq
        popq    %rax
        movq    %rax, 2096(%r15)
        cld
        cmpl    $0, 3716(%r15)
        je      3f
        vmovdqu64 %zmm16, 2624(%r15)
        vmovdqu64 %zmm17, 2688(%r15)
        vmovdqu64 %zmm18, 2752(%r15)
        vmovdqu64 %zmm19, 2816(%r15)
        vmovdqu64 %zmm20, 2880(%r15)
        vmovdqu64 %zmm21, 2944(%r15)
        vmovdqu64 %zmm22, 3008(%r15)
        vmovdqu64 %zmm23, 3072(%r15)
        vmovdqu64 %zmm24, 3136(%r15)
        vmovdqu64 %zmm25, 3200(%r15)
        vmovdqu64 %zmm26, 3264(%r15)
        vmovdqu64 %zmm27, 3328(%r15)
        vmovdqu64 %zmm28, 3392(%r15)
        vmovdqu64 %zmm29, 3456(%r15)
        vmovdqu64 %zmm30, 3520(%r15)
        vmovdqu64 %zmm31, 3584(%r15)
        kmovq   %k1, 3648(%r15)
        kmovq   %k2, 3656(%r15)
        kmovq   %k3, 3664(%r15)
        kmovq   %k4, 3672(%r15)
        kmovq   %k5, 3680(%r15)
        kmovq   %k6, 3688(%r15)
        kmovq   %k7, 3696(%r15)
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

#include <cstring>
#include <random>

#include "tests/kernel/kernel_world.h"

// Call this before the loop starts, and again before a job is reused, since it also resets stop,
// iters and done. The filled job must stay where it is: a copy would still expect the old address
// in r15.
void ap_spin_fill(ApSpinJob *j, u64 seed) {
  // With out at zero, a value the loop never stored shows up as a difference from the random
  // input.
  memset(j, 0, sizeof *j);
  // The standard fixes this generator's output, so the same seed gives the same values on each run
  // and a failure can be repeated.
  std::mt19937_64 r(seed);
  ApSpinRegs &in = j->in;
  for (u64 &g : in.g) g = r();
  // Has to follow the loop above, which puts a random number in this slot too. The assembly never
  // loads r15 from here; the entry only serves the comparison.
  in.g[14] = (u64)(uintptr_t)j;
  for (u64 &z : in.rz) z = r();
  for (auto &v : in.v) for (u8 &b : v) b = (u8)r();
  // Drawn even where AVX-512 is absent, which keeps the masks below the same for a given seed on
  // every machine.
  for (auto &z : in.z) for (u8 &b : z) b = (u8)r();
  for (u64 &k : in.k) k = r();
  // zmm16-31 need AVX-512F, and moving a full 64-bit mask with kmovq needs AVX-512BW. With 0 the
  // assembly skips both its loading and its storing block.
  j->zmm = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 1 : 0;
}

// Compare only after done is set; until then out still holds zeros and nearly everything would be
// listed. Each name is followed by a space, so a changed rbx and ymm3 give "rbx ymm3 ".
std::string ap_spin_lost(const ApSpinJob *j) {
  // The order must match g and the offsets in the assembly, because the index alone links a name
  // to its value.
  static const char *const names[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "r8",
                                      "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  const ApSpinRegs &in = j->in, &out = j->out;
  std::string s;
  for (int i = 0; i < 15; ++i) if (in.g[i] != out.g[i]) s += std::string(names[i]) + " ";
  // Index 0 is the word at rsp-128 and index 13 the one at rsp-24.
  for (int i = 0; i < 14; ++i) if (in.rz[i] != out.rz[i]) s += "redzone[" + std::to_string(i) + "] ";
  for (int i = 0; i < 16; ++i) if (memcmp(in.v[i], out.v[i], 32)) s += "ymm" + std::to_string(i) + " ";
  // Without AVX-512 the out side stays zero while in holds random bytes, so comparing them would
  // report registers that were never used.
  if (j->zmm) {
    for (int i = 0; i < 16; ++i) if (memcmp(in.z[i], out.z[i], 64)) s += "zmm" + std::to_string(16 + i) + " ";
    for (int i = 0; i < 7; ++i) if (in.k[i] != out.k[i]) s += "k" + std::to_string(i + 1) + " ";
  }
  // 0x400 is bit 10, the direction flag. The other flags are left out, since the loop's own add
  // and compare change them.
  if (!(out.flags & 0x400)) s += "DF ";
  // The loop itself never writes stop. If it is still 0 after the loop has ended, the branch saw a
  // cleared zero flag although the compare had set it.
  if (!__atomic_load_n(&j->stop, __ATOMIC_RELAXED)) s += "(left the loop before it was stopped: flags) ";
  return s;
}

// C linkage gives it the plain name that the assembly jumps to. c is the pointer popped back into
// rdi.
extern "C" [[noreturn]] void ap_spin_done(Cpu *c) {
  // x0 still holds the job, because the assembly only reads the Cpu.
  ApSpinJob *j = reinterpret_cast<ApSpinJob *>(c->x[0]);
  // Release order makes the stores into out visible to a thread that reads done as 1 with acquire
  // order. It must come before exit_thread, after which this thread runs no more code here.
  __atomic_store_n(&j->done, 1, __ATOMIC_RELEASE);
  exit_thread(c);
}
