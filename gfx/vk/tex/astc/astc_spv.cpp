/*
 * Hands out the embedded SPIR-V arrays by pointer, each with its size in bytes rather than words.
 */
#include "gfx/vk/tex/astc/astc_spv.h"

#include "astc_decode_spv.h"
#include "bc1_encode_spv.h"
#include "bc7_encode_spv.h"

AstcSpv astc_decode_module(void) { return {astc_decode_spv, sizeof astc_decode_spv}; }
AstcSpv bc7_encode_module(void) { return {bc7_encode_spv, sizeof bc7_encode_spv}; }
AstcSpv bc1_encode_module(void) { return {bc1_encode_spv, sizeof bc1_encode_spv}; }
