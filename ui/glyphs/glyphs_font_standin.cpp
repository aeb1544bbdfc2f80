// The label font until the menu's own embedded Roboto Medium takes its place: the same font file,
// built into the program so that a run never depends on the machine's fonts.
#include "ui/glyphs/glyphs_font.h"

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl kzv_glyphs_font_begin\n.hidden kzv_glyphs_font_begin\n"
    "kzv_glyphs_font_begin:\n"
    ".incbin \"" KZV_GLYPHS_FONT "\"\n"
    ".globl kzv_glyphs_font_end\n.hidden kzv_glyphs_font_end\n"
    "kzv_glyphs_font_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const unsigned char kzv_glyphs_font_begin[], kzv_glyphs_font_end[];

const unsigned char *glyphs_font_bytes(size_t *size) {
  if (size) *size = (size_t)(kzv_glyphs_font_end - kzv_glyphs_font_begin);
  return kzv_glyphs_font_begin;
}
