// Stand-in for the menu look's theme colours until the look lands in this tree.
#pragma once

#include <cstdint>

extern uint32_t kBackdrop, kPanel, kHeader, kSidebar, kDivider, kText, kTextSoft, kTextDim,
    kTextOff, kAccent, kAccentSoft, kAccentText, kRowSel, kRowHover, kWarn, kHelp, kButtonHover,
    kButtonActive, kScroll;
float menu_look_scale(uint32_t h);
