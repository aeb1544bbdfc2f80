// The notice line is written to the log while there is no in-game menu to show it in.
#include "core/base/host.h"
#include "ui/text/ui_text.h"

void menu_notice(const char *text, int seconds) { rt_log("menu: notice for %d s: %s", seconds, text ? text : ""); }
