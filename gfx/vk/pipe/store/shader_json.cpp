// The reflection text scanner: keys found by their exact text, no full JSON parse.
#include <cstring>

#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

// Finds values in the reflection text by looking for a quoted key with a colon directly after it,
// at whatever depth it first occurs. The result points at the value, where the string and array
// readers take over.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const char *json_find(const char *p, const char *end, const char *key) {
  size_t k = strlen(key);
  for (const char *q = p; q + k + 3 <= end; ++q) {
    if (q[0] != '"' || memcmp(q + 1, key, k) != 0 || q[k + 1] != '"' || q[k + 2] != ':') continue;
    const char *v = q + k + 3;
    while (v < end && blank(*v)) ++v;
    return v;
  }
  return nullptr;
}

// Text longer than cap - 1 characters is cut and still counts as found; escapes are not decoded.
// cap must be at least 1.
int json_str(const char *p, const char *end, char *out, size_t cap) {
  out[0] = 0;
  if (!p || p >= end || *p != '"') return 0;
  size_t n = 0;
  for (const char *q = p + 1; q < end && *q != '"'; ++q)
    if (n + 1 < cap) out[n++] = *q;
  out[n] = 0;
  return 1;
}

int json_objects(const char *p, const char *end, const char *key, JsonObjectFn fn, void *ctx) {
  const char *v = json_find(p, end, key);
  if (!v || v >= end || *v != '[') return 0;
  int n = 0;
  for (const char *q = v + 1; q < end && *q != ']'; ++q) {
    if (*q != '{') continue;
    // The first closing brace ends the object, so objects in these arrays must not nest others.
    const char *close = static_cast<const char *>(memchr(q, '}', (size_t)(end - q)));
    if (!close) close = end;
    if (fn) fn(q, close, n, ctx);
    ++n;
    if (close == end) break;
    q = close;
  }
  return n;
}
