// Native images: an image of the system, named by a native image handle, wrapped into a texture.
// The game calls these functions directly by their SDK names, not through the procedure table,
// so they are bound as overrides; they do no first-call accounting. x0 is the builder, the
// native image or the texture; each keeps an nimage_t (qgx_obj.h) at its start.
#pragma once

#include "cpu/cpu.h"

// Builder: all 16 bytes zero; the device is not kept; w1 is the format, the memory permission
// (kept, never read) or the handle (width in the upper 16 bits, height in the lower 16).
void nimg_defaults(Cpu *c);
void nimg_device(Cpu *c);
void nimg_format(Cpu *c);
void nimg_perm(Cpu *c);
void nimg_handle(Cpu *c);
// x0 native image, x1 builder: copies the builder and marks the image live; x0 := 1.
void nimg_init(Cpu *c);
// x0 native image: no longer live.
void nimg_fini(Cpu *c);
// x0 texture, x1 native image: initialises a one-level 2D texture of the image's format and size
// (a zero width or height counts as 1) through the texture entry; x0 := its result. A native
// image that is not live ends the process.
void nimg_texture(Cpu *c);
