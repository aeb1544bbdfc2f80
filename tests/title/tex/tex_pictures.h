// The pictures behind the title's textures: one function per class of content a game's textures
// hold, each the same for the same size and seed.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

namespace texw {

enum PictureClass : int {
  PIC_GRADIENT,  // smooth colour gradients, opaque
  PIC_EDGES,     // hard edges between flat colours: stripes, checks, a disc, thin lines
  PIC_NOISE,     // fine grain over a smooth base, opaque
  PIC_ALPHA,     // colours under alpha ramps, with fully transparent and opaque areas
  PIC_TEXT,      // rendered text: dark on light, and light glyphs whose coverage is the alpha
  PIC_CLASSES
};
// The class's name, as the textures' paths carry it.
const char *picture_class_name(int cls);

// A TrueType font for the text pictures; false when the file cannot be read or parsed.
bool picture_font_load(const std::string &path);

// The RGBA8 texels of a picture of the class, width x height, rows top first. The text class
// needs the font loaded.
std::vector<u8> picture(int cls, int width, int height, u32 seed);

}  // namespace texw
