// Random bytes for the game's cryptography, from the system's generator.
#include <atomic>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/plat_sys.h"
#include "sdk/ov/ov_fixed_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// The system source takes at most 4 GiB - 1 a call; larger requests are served in pieces.
constexpr u64 kChunk = 1ull << 30;

std::atomic<int (*)(void *, u32)> source{nullptr};

void crypto_GenerateCryptographicallyRandomBytes(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  u64 n = arg_x(c, 1);
  if (n == 0) return;
  if (!out) rt_fatal("crypto: no %zu random bytes from the system", (size_t)n);
  // The kernel's write does not fault on reserved, frozen or write-tracked guest pages; it fails.
  mem_thaw((u64)(uintptr_t)out, n);
  int (*fill)(void *, u32) = source.load(std::memory_order_acquire);
  if (!fill) fill = plat_random;
  for (u64 done = 0; done < n;) {
    u64 part = n - done < kChunk ? n - done : kChunk;
    if (!fill(out + done, (u32)part)) rt_fatal("crypto: no %zu random bytes from the system", (size_t)n);
    done += part;
  }
}

}  // namespace

HOST_OVERRIDE(ov_sym::crypto_GenerateCryptographicallyRandomBytes, crypto_GenerateCryptographicallyRandomBytes);

void fixed_test_random_source(int (*fn)(void *out, u32 n)) { source.store(fn, std::memory_order_release); }
