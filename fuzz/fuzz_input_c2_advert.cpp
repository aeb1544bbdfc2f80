// Advertisements from any device in radio range, fed to the controllers' transport: each is
// parsed, judged, and goes through the transport's own handling (pending and held-off
// controllers, the trace) over a stack that opens no device. None of it may read outside the
// data, and a controller is only ever connected for this host or in Sync.
//
// The input is a chain of advertisements, each [company lo][company hi][length][bytes]; a first
// byte with bit 0 set turns the trace on. Seeds are written by the build into
// <build>/fuzz/seeds/input_c2_advert:
//   fuzz_input_c2_advert corpus/ <build>/fuzz/seeds/input_c2_advert
#include <cstdlib>
#include <cstring>

#include "input/input_c2_bt_int.h"
#include "input/input_c2_int.h"

namespace {

const uint8_t kHost[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
uint64_t now_ns = 1000000000;
uint64_t fake_clock(void) { return now_ns; }

const char *f_open(uint8_t host[6], uint32_t) {
  memcpy(host, kHost, 6);
  return nullptr;
}
const char *f_scan(void) { return nullptr; }
void f_wait(uint32_t ms) { now_ns += (uint64_t)ms * 1000000; }
BtDev *f_device(uint64_t, int, uint32_t) { return nullptr; }

const BtBackend stack = {f_open,  f_scan,  f_wait,  f_device, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, "nothing", "none"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  c2_test_set_clock(fake_clock);
  c2bt_test_set_backend(&stack);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  c2bt_test_reset();
  if (!c2bt_test_open(data[0] & 1)) abort();
  const uint8_t *p = data + 1;
  size_t n = size - 1;
  while (n >= 3) {
    uint16_t company = (uint16_t)(p[0] | p[1] << 8);
    size_t len = p[2] < n - 3 ? p[2] : n - 3;
    // An exact copy, so reading past the advertisement's end is caught.
    uint8_t *d = static_cast<uint8_t *>(malloc(len ? len : 1));
    if (!d) abort();
    memcpy(d, p + 3, len);
    C2Advert a;
    if (c2_advert_parse(company, d, len, &a)) {
      int use = c2_advert_use(&a, kHost);
      bool bound_here = !memcmp(a.host, kHost, 6), bound_none = true;
      for (uint8_t b : a.host) bound_none &= b == 0;
      if ((use == C2_ADV_WAKE) != bound_here || (use == C2_ADV_PAIR) != bound_none) abort();
    }
    c2bt_post_advert(0xC00000000000ull | (uint64_t)(p - data), company, d, len);
    free(d);
    c2bt_test_turn();
    p += 3 + len;
    n -= 3 + len;
  }
  return 0;
}
