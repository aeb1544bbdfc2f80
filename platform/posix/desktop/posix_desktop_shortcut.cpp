// A launcher for the program on the user's desktop.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/plat_desktop.h"
#include "platform/posix/desktop/posix_desktop_int.h"

namespace {

// The desktop folder: XDG_DESKTOP_DIR of the user's folder settings, else ~/Desktop.
bool desktop_dir(char *out, size_t cap) {
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') return false;
  char conf[PATH_MAX];
  // The 16 bytes held back are exactly what the strcat needs: 15 characters of "/user-dirs.dirs"
  // and the NUL.
  if (desk_xdg_dir("XDG_CONFIG_HOME", ".config", conf, sizeof conf - 16)) {
    strcat(conf, "/user-dirs.dirs");
    size_t n;
    if (char *text = desk_read(conf, &n)) {
      bool found = false;
      char *save = nullptr;
      for (char *line = strtok_r(text, "\n", &save); line && !found;
           line = strtok_r(nullptr, "\n", &save)) {
        line += strspn(line, " \t");
        if (strncmp(line, "XDG_DESKTOP_DIR=\"", 17) != 0) continue;
        char *v = line + 17;
        char *end = strchr(v, '"');
        if (!end) continue;
        *end = 0;
        // Stays -1 for a value that is neither under $HOME nor absolute, so the search goes on to
        // later lines. With HOME=/home/u, "$HOME/Desk" gives /home/u/Desk.
        int w = -1;
        if (strcmp(v, "$HOME") == 0) w = snprintf(out, cap, "%s", home);
        else if (strncmp(v, "$HOME/", 6) == 0) w = snprintf(out, cap, "%s/%s", home, v + 6);
        else if (v[0] == '/') w = snprintf(out, cap, "%s", v);
        found = w > 0 && (size_t)w < cap;
      }
      free(text);
      if (found) return true;
    }
  }
  int w = snprintf(out, cap, "%s/Desktop", home);
  return w > 0 && (size_t)w < cap;
}

}  // namespace

int plat_desktop_shortcut(const char *name, const char *exe, const char *dir, char *out, size_t cap) {
  if (!desk_fits(name, 256) || !desk_fits(exe, 2048) || !desk_fits(dir, 2048)) return 0;
  if (!name[0] || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !exe[0])
    return 0;
  char desk[PATH_MAX], path[PATH_MAX];
  struct stat st;
  if (!desktop_dir(desk, sizeof desk) || stat(desk, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  int n = snprintf(path, sizeof path, "%s/%s.desktop", desk, name);
  // n leaves out the NUL, so n == cap is already too long. Checking the caller's buffer here means
  // a short one fails before any file is written.
  if (n < 0 || (size_t)n >= sizeof path || (out && cap && (size_t)n >= cap)) return 0;

  DeskText exec = {}, t = {};
  // The path is escaped twice, in this order: first as a command argument, then as a key's value.
  // A '$' in exe becomes "\$" here and "\\$" in the file; a launcher undoes the two layers in
  // reverse.
  desk_put_exec_arg(&exec, exe);
  desk_puts(&t, "[Desktop Entry]\nType=Application\nName=");
  desk_put_value(&t, name);
  desk_puts(&t, "\nExec=");
  // exec.p may be NULL after a failed growth; the empty text only stands in until exec.bad stops
  // the write.
  desk_put_value(&t, exec.p ? exec.p : "");
  if (dir[0]) {
    desk_puts(&t, "\nPath=");
    desk_put_value(&t, dir);
  }
  desk_puts(&t, "\nTerminal=false\n");
  // Desktops start a launcher on the desktop only when it is executable.
  bool ok = !exec.bad && !t.bad && desk_write(path, t.p, t.n, 0755);
  desk_free(&exec);
  desk_free(&t);
  if (ok && out && cap) memcpy(out, path, (size_t)n + 1);
  return ok ? 1 : 0;
}
