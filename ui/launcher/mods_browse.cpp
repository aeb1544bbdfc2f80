// What a one-click link asked for, kept until the mod-site browser opens on it.
#include "ui/launcher/mods_browse.h"

#include <atomic>

namespace {
std::atomic<int> pending_mod, pending_file;
}

void mods_browse_open(int mod, int file) {
  pending_file.store(file);
  pending_mod.store(mod);
}

void mods_browse_pending(int *mod, int *file) {
  *mod = pending_mod.load();
  *file = pending_file.load();
}
