// The built-in presses of KZV_QUICK_RACE: each waits for a title phase, then presses a button,
// walking the menus into a free run ("free") or a time trial (any other value but "off").
#include <cstring>

#include "input/input_script_int.h"

namespace {

const char quick_free[] =
    "TitleWait+40 A 6\n"
    "TitleMenuMain+60 PLUS 6\n";

const char quick_tt[] =
    "TitleWait+40 A 6\n"
    "TitleMenuMain+40 A 6\n"
    "TitleMenuMain+160 DOWN 6\n"
    "TitleMenuMain+190 DOWN 6\n"
    "TitleMenuMain+230 A 6\n"
    "PartsSelectEx+60 A 6\n"
    "PartsSelectEx+180 A 6\n"
    "VSStageSelect+60 A 6\n"
    "MenuTimeAttackMain+60 A 6\n"
    "SimpleConfirm+40 A 6\n";

}  // namespace

const char *script_quick_lines(const char *value) {
  if (!value || strcmp(value, "off") == 0) return nullptr;
  return strcmp(value, "free") == 0 ? quick_free : quick_tt;
}
