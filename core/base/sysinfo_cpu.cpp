// The processor's brand text. CPUID is an unprivileged instruction, not a call into the
// operating system, so it is read here directly, as the other processor-feature checks of the
// runtime do.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

#include "core/base/sysinfo.h"
#include "core/base/sysinfo_int.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t sysinfo_brand_trim(const char raw[48], char *out, size_t n) {
  if (!out || !n) return 0;
  char text[48];
  size_t len = 0;
  for (; len < 48 && raw[len]; len++) {
    unsigned char c = (unsigned char)raw[len];
    // The bytes come from the processor or a hypervisor; keep the report's lines whole.
    text[len] = c < 0x20 || c == 0x7F ? ' ' : (char)c;
  }
  size_t start = 0;
  while (start < len && blank(text[start])) start++;
  while (len > start && blank(text[len - 1])) len--;
  size_t keep = len - start < n - 1 ? len - start : n - 1;
  memcpy(out, text + start, keep);
  out[keep] = 0;
  return keep;
}

size_t sysinfo_cpu_name(char *out, size_t n) {
  if (!out || !n) return 0;
  out[0] = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return 0;
  unsigned regs[12];
  for (unsigned i = 0; i < 3; i++)
    __cpuid(0x80000002u + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
  char raw[48];
  memcpy(raw, regs, sizeof raw);
  return sysinfo_brand_trim(raw, out, n);
#else
  return 0;
#endif
}
