// Calling the network overrides as the game would: by the symbol it imports, with the
// arguments in x0.. of a register file, on the calling host thread.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "cpu/hostfn.h"
#include "platform/plat_types.h"
#include "sdk/ov/ov_net_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/base/cfg_test_util.h"

// x0 after calling the override bound to sym with args in x0.. (the rest zero).
inline u64 ov_call(const char *sym, std::initializer_list<u64> args) {
  const RtHostEntry *e = hostfn_override(sym);
  if (!e) {
    ADD_FAILURE() << "no override for " << sym;
    return 0;
  }
  alignas(64) Cpu c;
  memset(&c, 0, sizeof c);
  int i = 0;
  for (u64 a : args) c.x[i++] = a;
  c.x[0] = i ? c.x[0] : 0xdeadbeefull;  // calls without arguments must still answer
  e->fn(&c);
  return c.x[0];
}
inline int ov_call32(const char *sym, std::initializer_list<u64> args) { return (int)(u32)ov_call(sym, args); }
template <typename T>
inline u64 gp(T *p) {
  return (u64)(uintptr_t)p;
}

// A guest socket-address record of a.b.c.d:port.
struct GAddr {
  u8 b[16];
  GAddr(u8 a0, u8 a1, u8 a2, u8 a3, u16 port) {
    memset(b, 0, sizeof b);
    b[0] = 16;
    b[1] = 2;
    b[2] = (u8)(port >> 8);
    b[3] = (u8)port;
    b[4] = a0, b[5] = a1, b[6] = a2, b[7] = a3;
  }
  u16 port() const { return (u16)(b[2] << 8 | b[3]); }
};

// Every test starts from an empty settings store, an empty socket table and no local mode.
class NetTest : public CfgTest {
 protected:
  void SetUp() override {
    CfgTest::SetUp();
    ov_net_reset();
    ov_net_forget_logs();
  }
  void TearDown() override {
    ov_net_reset();
    ov_net_set_ifaces(nullptr);
    CfgTest::TearDown();
  }
  int last_errno() { return ov_call32(ov_sym::socket_GetLastErrno, {}); }
};
