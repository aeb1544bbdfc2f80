// The launcher's window is not built yet. Until it is, starting the launcher hands straight
// over to the game, as pressing Play would, and says so.
#include <string>

#include "core/base/host.h"
#include "ui/launcher/launcher.h"
#include "ui/launcher/launcher_int.h"

int launcher_standin_result = LAUNCHER_PLAY;

namespace {
std::string romfs, exefs, profile;
}

void launcher_set_romfs(const char *path) { romfs = path ? path : ""; }
void launcher_set_exefs(const char *path) { exefs = path ? path : ""; }
void launcher_set_profile(const char *path) { profile = path ? path : ""; }

int launcher_run(void) {
  rt_log("launcher: the launcher window is not built yet; starting the game (exefs '%s', romfs '%s', profile '%s')",
         exefs.c_str(), romfs.c_str(), profile.c_str());
  return launcher_standin_result;
}
