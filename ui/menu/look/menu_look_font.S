// The embedded typeface, taken in whole from the font package at build time.
  .section .rodata.kzv_roboto, "a"
  .balign 16
  .globl kzv_roboto_ttf
  .type kzv_roboto_ttf, @object
kzv_roboto_ttf:
  .incbin KZV_ROBOTO_MEDIUM
kzv_roboto_ttf_end:
  .size kzv_roboto_ttf, kzv_roboto_ttf_end - kzv_roboto_ttf
  .balign 8
  .globl kzv_roboto_ttf_size
  .type kzv_roboto_ttf_size, @object
kzv_roboto_ttf_size:
  .quad kzv_roboto_ttf_end - kzv_roboto_ttf
  .size kzv_roboto_ttf_size, 8
  .section .note.GNU-stack, "", @progbits
