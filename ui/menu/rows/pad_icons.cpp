// Controller button icons drawn with the draw list: round face buttons, tab-shaped shoulders,
// the PlayStation symbols and the d-pad cross.
#include <cstring>

#include "ui/menu/rows/pad_icons.h"

namespace {

// Picks one of four shapes for a pad button number and style and adds it to the caller's draw
// list: a round face, a tab, a face with a symbol, or a d-pad cross. pad_icon_draw checks the
// number and the style first, and the helpers rely on it; dpad indexes its direction tables with
// the number unchecked. Sizes are fractions of s, so an icon scales as a whole.
constexpr ImU32 kShadow = 0x5A000000, kFace = 0xFFF5F5F5, kInk = 0xFF6E6E6E;

void centred_text(ImDrawList *dl, ImVec2 c, float size, const char *t) {
  ImFont *font = ImGui::GetFont();
  const ImVec2 sz = font->CalcTextSizeA(size, FLT_MAX, 0, t);
  dl->AddText(font, size, ImVec2(c.x - sz.x / 2, c.y - sz.y / 2), kInk, t);
}

void round_button(ImDrawList *dl, ImVec2 c, float s, const char *t) {
  dl->AddCircleFilled(c, 0.56f * s, kShadow);
  dl->AddCircleFilled(c, 0.5f * s, kFace);
  // A single letter is drawn larger than a pair such as "LS" so both fill the face. Null leaves
  // the face blank for ps_face to draw its symbol on.
  if (t) centred_text(dl, c, strlen(t) == 1 ? 0.68f * s : 0.5f * s, t);
}

void tab_button(ImDrawList *dl, ImVec2 c, float s, const char *t) {
  dl->AddRectFilled(ImVec2(c.x - 0.74f * s, c.y - 0.48f * s), ImVec2(c.x + 0.74f * s, c.y + 0.48f * s),
                    kShadow, 0.22f * s);
  dl->AddRectFilled(ImVec2(c.x - 0.68f * s, c.y - 0.42f * s), ImVec2(c.x + 0.68f * s, c.y + 0.42f * s),
                    kFace, 0.18f * s);
  centred_text(dl, c, 0.52f * s, t);
}

void ps_face(ImDrawList *dl, ImVec2 c, float s, int pad) {
  round_button(dl, c, s, nullptr);
  const float k = 0.2f * s, lw = 0.09f * s;
  // Same numbering as the letters A, B, X, Y: 1 cross, 2 circle, 3 square, and 4 falls to the
  // triangle.
  switch (pad) {
    case 1:
      dl->AddLine(ImVec2(c.x - k, c.y - k), ImVec2(c.x + k, c.y + k), kInk, lw);
      dl->AddLine(ImVec2(c.x - k, c.y + k), ImVec2(c.x + k, c.y - k), kInk, lw);
      break;
    case 2:
      dl->AddCircle(c, 1.05f * k, kInk, 0, lw);
      break;
    case 3:
      dl->AddRect(ImVec2(c.x - k, c.y - k), ImVec2(c.x + k, c.y + k), kInk, 0, 0, lw);
      break;
    default:
      dl->AddTriangle(ImVec2(c.x, c.y - 1.15f * k), ImVec2(c.x - 1.1f * k, c.y + 0.8f * k),
                      ImVec2(c.x + 1.1f * k, c.y + 0.8f * k), kInk, lw);
      break;
  }
}

void dpad(ImDrawList *dl, ImVec2 c, float s, int pad) {
  const float l = s / 2, w = 0.2f * s, r = 0.05f * s;
  dl->AddRectFilled(ImVec2(c.x - l, c.y - w), ImVec2(c.x + l, c.y + w), kFace, r);
  dl->AddRectFilled(ImVec2(c.x - w, c.y - l), ImVec2(c.x + w, c.y + l), kFace, r);
  // Direction of the button: 11 left, 12 up, 13 right, 14 down.
  const float dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
  const int d = pad - 11;
  // Moves the arrow's centre out along one arm. For pad 13 with s = 100 it sits 31 right of c; the
  // tip is then at 39 and the base corners at 23, 8 above and 8 below.
  const ImVec2 t(c.x + dx[d] * 0.31f * s, c.y + dy[d] * 0.31f * s);
  const float z = 0.16f * s / 2;
  const ImVec2 tip(t.x + dx[d] * z, t.y + dy[d] * z);
  const ImVec2 b0(t.x - dx[d] * z - dy[d] * z, t.y - dy[d] * z - dx[d] * z);
  const ImVec2 b1(t.x - dx[d] * z + dy[d] * z, t.y - dy[d] * z + dx[d] * z);
  dl->AddTriangleFilled(tip, b0, b1, kInk);
}

}  // namespace

bool pad_icon_draw(ImDrawList *dl, ImVec2 c, float s, int pad, int kind) {
  // Nothing has been drawn when this returns false, so the caller can put text there instead.
  if ((kind != 1 && kind != 2) || pad < 1 || pad > 16 || !dl) return false;
  const bool xb = kind == 1;
  static const char *const kXbFace[4] = {"A", "B", "X", "Y"};
  if (pad <= 4) {
    if (xb)
      round_button(dl, c, s, kXbFace[pad - 1]);
    else
      ps_face(dl, c, s, pad);
    return true;
  }
  if (pad >= 11 && pad <= 14) {
    dpad(dl, c, s, pad);
    return true;
  }
  switch (pad) {
    case 5: round_button(dl, c, s, xb ? "LS" : "L3"); break;
    case 6: round_button(dl, c, s, xb ? "RS" : "R3"); break;
    case 7: tab_button(dl, c, s, xb ? "LB" : "L1"); break;
    case 8: tab_button(dl, c, s, xb ? "RB" : "R1"); break;
    case 9: tab_button(dl, c, s, xb ? "MENU" : "OPT"); break;
    case 10: tab_button(dl, c, s, xb ? "VIEW" : "SHR"); break;
    case 15: tab_button(dl, c, s, xb ? "LT" : "L2"); break;
    // Just 16 gets here, as the range check and the cases above take the other numbers.
    default: tab_button(dl, c, s, xb ? "RT" : "R2"); break;
  }
  return true;
}
