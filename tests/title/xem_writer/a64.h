// AArch64 instruction words used by the guest code of written modules.
#pragma once

#include <cstdint>

namespace a64 {

constexpr uint32_t NOP = 0xD503201F;
constexpr uint32_t RET = 0xD65F03C0;
constexpr uint32_t BR_X17 = 0xD61F0220;
constexpr uint32_t STP_FP_LR_PRE16 = 0xA9BF7BFD;  // stp x29, x30, [sp, #-16]!
constexpr uint32_t STP_FP_LR_PRE32 = 0xA9BE7BFD;  // stp x29, x30, [sp, #-32]!
constexpr uint32_t MOV_FP_SP = 0x910003FD;        // mov x29, sp
constexpr uint32_t LDP_FP_LR_POST16 = 0xA8C17BFD; // ldp x29, x30, [sp], #16
constexpr uint32_t LDP_FP_LR_POST32 = 0xA8C27BFD; // ldp x29, x30, [sp], #32
constexpr uint32_t STP_X19_X20_SP16 = 0xA90153F3; // stp x19, x20, [sp, #16]
constexpr uint32_t LDP_X19_X20_SP16 = 0xA94153F3; // ldp x19, x20, [sp, #16]

// Field-less forms; the writer's fix-ups fill in the immediates once the layout is known.
constexpr uint32_t adrp(unsigned rd) { return 0x90000000u | (rd & 31); }
constexpr uint32_t ldr64(unsigned rt, unsigned rn) { return 0xF9400000u | ((rn & 31) << 5) | (rt & 31); }
constexpr uint32_t ldr32(unsigned rt, unsigned rn) { return 0xB9400000u | ((rn & 31) << 5) | (rt & 31); }
constexpr uint32_t str32(unsigned rt, unsigned rn) { return 0xB9000000u | ((rn & 31) << 5) | (rt & 31); }
constexpr uint32_t add_imm(unsigned rd, unsigned rn) { return 0x91000000u | ((rn & 31) << 5) | (rd & 31); }
constexpr uint32_t b() { return 0x14000000u; }
constexpr uint32_t bl() { return 0x94000000u; }
constexpr uint32_t cbnz32(unsigned rt, int words) { return 0x35000000u | ((uint32_t)(words & 0x7FFFF) << 5) | (rt & 31); }
constexpr uint32_t movz32(unsigned rd, unsigned imm16) { return 0x52800000u | ((imm16 & 0xFFFF) << 5) | (rd & 31); }
constexpr uint32_t movz64(unsigned rd, unsigned imm16) { return 0xD2800000u | ((imm16 & 0xFFFF) << 5) | (rd & 31); }
constexpr uint32_t blr(unsigned rn) { return 0xD63F0000u | ((rn & 31) << 5); }
constexpr uint32_t br(unsigned rn) { return 0xD61F0000u | ((rn & 31) << 5); }
constexpr uint32_t svc(unsigned imm16) { return 0xD4000001u | ((imm16 & 0xFFFF) << 5); }
constexpr uint32_t mrs_cntpct_x0() { return 0xD53BE020u; }

}  // namespace a64
