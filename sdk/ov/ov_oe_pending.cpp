// The application service's host side is not built yet: the language follows the locale alone,
// and focus changes and messages reach nobody.
#include "sdk/ov/ov_oe.h"

const char *ov_language(void) {
  char tag[96];
  return corvel_language(locale_tag(tag));
}

void oe_set_focus(int) {}
void oe_push_message(unsigned) {}
