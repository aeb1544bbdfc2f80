// Stand-in for the menu look's dark theme colours until the look lands in this tree.
#include <algorithm>

#include "ui/menu/rows/rows_look_standin.h"

uint32_t kBackdrop = 0xAF000000, kPanel = 0xFF1C1818, kHeader = 0xFF262020, kSidebar = 0xFF151111,
         kDivider = 0xFF403838, kText = 0xFFF0ECEC, kTextSoft = 0xFFC0B6B6,
         kTextDim = 0xFF8C8080, kTextOff = 0xFF605656, kAccent = 0xFF3024E8,
         kAccentSoft = 0x503024E8, kAccentText = 0xFF625CFF, kRowSel = 0xFF342C2C,
         kRowHover = 0xC82F2828, kWarn = 0xFF409CFF, kHelp = 0xFF241E1E,
         kButtonHover = 0xFF282246, kButtonActive = 0xFF261E68, kScroll = 0xFF5A4E4E;

float menu_look_scale(uint32_t h) { return (float)std::max(h, 720u) / 1080.0f; }
