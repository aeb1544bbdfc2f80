// The check every guest buffer passes before the audio code touches it.
#include <gtest/gtest.h>

#include "audio/audren.h"
#include "tests/support/child.h"

namespace {

struct GuestCase {
  u64 addr, size;
  bool ok;
};

TEST(AudrenGuest, AcceptsOnlyRangesInsideTheGuestSpace) {
  const GuestCase table[] = {
      {0x1000, 0x10, true},
      {0x7FFFFFFFF0ull, 0x10, true},  // ends exactly at the top
      {0x1000, 0, true},
      {0, 0x10, false},
      {0, 0, false},
      {0x7FFFFFFFF0ull, 0x11, false},
      {0x8000000000ull, 0, true},     // empty, ending at the top
      {0x8000000000ull, 1, false},
      {~0ull - 0xF, 0x20, false},  // wraps round
  };
  for (const GuestCase &k : table) {
    ChildResult r = run_in_child([&] { (void)audren_guest(k.addr, k.size); });
    if (k.ok) {
      EXPECT_EQ(r.exit_code, 0) << std::hex << k.addr << "+" << k.size << r.output;
    } else {
      EXPECT_EQ(r.exit_code, 70) << std::hex << k.addr << "+" << k.size;
      char want[96];
      snprintf(want, sizeof want, "FATAL: audio: client buffer %#llx+%#llx\n", (unsigned long long)k.addr,
               (unsigned long long)k.size);
      EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
    }
  }
}

}  // namespace
