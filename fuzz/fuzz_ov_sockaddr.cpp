// The socket service's readers of the game's bytes, on arbitrary input: socket-address records,
// poll arrays and option values, through the same calls the game makes (LAN play on, two open
// sockets on loopback). Whatever the bytes, a call answers 0 or more, or -1 with a guest error
// number, and writes only the records it was given.
//
// The first byte picks the reader:
//   0 address record: byte 1 = the length passed, the rest the record (Bind and SendTo to
//     loopback only, so that nothing leaves the machine)
//   1 sender record written back: byte 1 = the length the game passed
//   2 poll array: byte 1 = the entry count passed (up to 255), the rest the 8-byte entries
//   3 option: 4 bytes level, 4 bytes option, the rest the value
// Seeds: <build>/fuzz/seeds/ov_sockaddr (seeds_ov_sockaddr.cpp).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_net_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

u64 call(const char *sym, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0) {
  const RtHostEntry *e = hostfn_override(sym);
  if (!e) abort();
  alignas(64) Cpu c;
  memset(&c, 0, sizeof c);
  c.x[0] = a0, c.x[1] = a1, c.x[2] = a2, c.x[3] = a3, c.x[4] = a4, c.x[5] = a5;
  e->fn(&c);
  return c.x[0];
}

// -1 with a guest error, or a count no larger than limit.
void check_answer(u64 r, u64 limit) {
  int v = (int)(u32)r;
  if (v == -1) {
    int e = (int)(u32)call(ov_sym::socket_GetLastErrno);
    if (e <= 0 || e > 113) abort();
    return;
  }
  if (v < 0 || (u64)v > limit) abort();
}

int sock[2] = {-1, -1};

void setup() {
  if (sock[0] >= 0) return;
  setenv("KZV_LAN", "1", 1);
  call(ov_sym::socket_internal_Initialize);
  for (int &s : sock) s = (int)(u32)call(ov_sym::socket_Socket, 2, 0x20000002, 17);
  u8 rec[16] = {16, 2, 0, 0, 127, 0, 0, 1};
  if (sock[0] < 0 || sock[1] < 0 || call(ov_sym::socket_Bind, (u64)sock[0], (u64)(uintptr_t)rec, 16) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size < 2) return 0;
  const u8 *rest = data + 2;
  size_t n = size - 2;
  switch (data[0] % 4) {
    case 0: {
      u8 rec[256] = {};
      memcpy(rec, rest, n < sizeof rec ? n : sizeof rec);
      u64 len = data[1];
      PlatInet a;
      int e = ov_sockaddr_read(rec, len, &a);
      if (e != 0 && e != G_EAFNOSUPPORT) abort();
      check_answer(call(ov_sym::socket_Bind, (u64)sock[1], (u64)(uintptr_t)rec, len), 0);
      if (e == 0 && (__builtin_bswap32(a.addr) >> 24) == 127)
        check_answer(call(ov_sym::socket_SendTo, (u64)sock[1], (u64)(uintptr_t)"x", 1, 0x80, (u64)(uintptr_t)rec, len), 1);
      break;
    }
    case 1: {
      u8 rec[64];
      memset(rec, 0xEE, sizeof rec);
      u32 len = data[1];
      PlatInet a = {0, 0};
      if (n >= 6) memcpy(&a.addr, rest, 4), memcpy(&a.port, rest + 4, 2);
      u32 given = len;
      ov_sockaddr_write(rec, &len, a);
      u32 written = given < 16 ? given : 16;
      if (len != 16) abort();
      for (u32 i = written; i < sizeof rec; i++)
        if (rec[i] != 0xEE) abort();
      break;
    }
    case 2: {
      struct G {
        i32 fd;
        int16_t events, revents;
      } fds[255];
      memset(fds, 0, sizeof fds);
      memcpy(fds, rest, n < sizeof fds ? n : sizeof fds);
      u64 count = data[1];
      u64 r = call(ov_sym::socket_Poll, (u64)(uintptr_t)fds, count, 0);
      check_answer(r, count);
      if ((int)(u32)r >= 0)
        for (u64 i = 0; i < count; i++)
          if (fds[i].revents & ~0x3f) abort();
      break;
    }
    case 3: {
      if (n < 8) return 0;
      u32 level, option;
      memcpy(&level, rest, 4);
      memcpy(&option, rest + 4, 4);
      u8 value[64] = {};
      size_t vn = n - 8 < sizeof value ? n - 8 : sizeof value;
      memcpy(value, rest + 8, vn);
      check_answer(call(ov_sym::socket_SetSockOpt, (u64)sock[data[1] & 1], level, option, (u64)(uintptr_t)value, vn), 0);
      break;
    }
  }
  return 0;
}
