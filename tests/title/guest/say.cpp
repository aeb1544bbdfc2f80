// The game's debug output through the kernel, for the titles' mains.
#include <cstring>

#include "tests/title/guest/guest.h"

void guest_say(Cpu *c, u64 at, u64 buf, const char *text) {
  char *p = &guest_ref<char>(buf);
  const size_t n = strnlen(text, 255);
  memcpy(p, text, n);
  p[n] = 0;
  c->x[0] = buf;
  c->x[1] = n;
  rt_svc(c, SVC_OUTPUT_DEBUG, at);
}
