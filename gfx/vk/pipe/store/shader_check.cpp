// Checks of the two prepared files before anything is read from them. A failure writes its
// cause as a clause that follows the file's name.
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"

namespace {

// Checks a shader's two files before their contents are used. The reflection check is textual: no
// NUL, outer braces and a known stage name. The module check walks the SPIR-V instruction by
// instruction, comparing word counts with the space left and ids with the header's bound. Callers
// take a zero result as a refusal and report the cause.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int shader_check_reflection(const char *text, size_t n, char *cause, size_t cap) {
  // The loader stores the text with a terminating NUL of its own, so one inside would end it early
  // for a reader of C strings.
  if (const void *nul = memchr(text, 0, n))
    return rt_cause(cause, cap, "it holds a NUL byte at byte %zu", (size_t)((const char *)nul - text));
  size_t a = 0, b = n;
  while (a < b && blank(text[a])) ++a;
  while (b > a && blank(text[b - 1])) --b;
  if (b - a < 2 || text[a] != '{' || text[b - 1] != '}')
    return rt_cause(cause, cap, "it is not one JSON object (the text must begin with { and end with })");
  const char *end = text + n;
  const char *st = nullptr;
  for (const char *q = text; q + 7 <= end; ++q)
    if (memcmp(q, "\"stage\"", 7) == 0) {
      st = q + 7;
      break;
    }
  if (!st) return rt_cause(cause, cap, "it has no \"stage\" key");
  const char *v = static_cast<const char *>(memchr(st, '"', (size_t)(end - st)));
  // Without a quote after the key, left is 0 and each comparison below fails before it touches v.
  size_t left = v ? (size_t)(end - v) : 0;
  auto is = [&](const char *w, size_t k) { return left >= k && memcmp(v, w, k) == 0; };
  // The quotes are part of the comparison, so a longer name that merely starts with vs does not
  // match.
  if (!is("\"vs\"", 4) && !is("\"ps\"", 4) && !is("\"cs\"", 4) && !is("\"task\"", 6) && !is("\"mesh\"", 6))
    return rt_cause(cause, cap, "its stage is none of \"vs\", \"ps\", \"cs\", \"task\", \"mesh\"");
  return 1;
}

int shader_check_module(const u8 *bytes, size_t n, char *cause, size_t cap) {
  if (n < 20) return rt_cause(cause, cap, "it has %zu bytes, fewer than the 20 of a SPIR-V header", n);
  if (n % 4) return rt_cause(cause, cap, "its %zu bytes are not a whole number of 32-bit words", n);
  size_t words = n / 4;
  // Word i, whatever the alignment of the bytes.
  u32 ins[4];
  auto word = [&](size_t i) {
    u32 v;
    memcpy(&v, bytes + 4 * i, 4);
    return v;
  };
  u32 magic = word(0);
  if (magic != SPV_MAGIC)
    return rt_cause(cause, cap, "its first word 0x%08x is not the SPIR-V magic number 0x%08x", magic, (u32)SPV_MAGIC);
  u32 bound = word(3);
  if (bound == 0) return rt_cause(cause, cap, "its id bound is 0");
  for (size_t i = SPV_HEADER_WORDS; i < words;) {
    u32 first = word(i), count = first >> 16, op = first & 0xFFFF;
    if (count == 0) return rt_cause(cause, cap, "the instruction at word %zu (opcode %u) has a word count of 0", i, op);
    // i is below words here, so the subtraction cannot wrap. With 10 words in all, an instruction
    // of 3 words at word 8 is refused, since only 2 are left.
    if (count > words - i)
      return rt_cause(cause, cap, "the instruction at word %zu (opcode %u, %u words) runs past the end at word %zu", i,
                  op, count, words);
    // Words beyond a short instruction read as 0, so spv_read_of gets four valid words. The id
    // loop below indexes ins up to min_words - 1, so min_words must not exceed 4.
    for (u32 k = 0; k < 4; ++k) ins[k] = k < count ? word(i + k) : 0;
    const SpvRead *need = spv_read_of(ins, count);
    if (need && count < need->min_words)
      return rt_cause(cause, cap, "%s at word %zu has %u words, fewer than the %u it needs", need->name, i, count,
                  need->min_words);
    // Bit k of id_words marks word k as an id. A mask of binary 110 has words 1 and 2 compared
    // with the bound and leaves word 3 alone.
    if (need)
      for (u32 k = 1; k < need->min_words; ++k)
        if ((need->id_words >> k & 1) && ins[k] >= bound)
          return rt_cause(cause, cap, "%s at word %zu names id %u, not below the id bound %u", need->name, i,
                      ins[k], bound);
    i += count;
  }
  return 1;
}
