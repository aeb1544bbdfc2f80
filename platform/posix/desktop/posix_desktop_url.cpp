// The program as the user's handler of links of a URL scheme: a desktop entry that starts it with
// the link, and the default-handler line of the scheme's MIME type.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/plat_desktop.h"
#include "platform/posix/desktop/posix_desktop_int.h"

namespace {

// A scheme as URLs write it: a letter, then letters, digits, '+', '-' and '.'.
bool scheme_ok(const char *s) {
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (const char *c = s; *c; c++) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              *c == '+' || *c == '-' || *c == '.';
    if (!ok) return false;
  }
  return true;
}

size_t trimmed_len(const char *s, size_t n) {
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) n--;
  return n;
}

// The MIME-apps text with "key=id" as the default of the key; *changed false when it already was.
void with_default(const char *text, size_t n, const char *key, const char *id, DeskText *out,
                  bool *changed) {
  const char *header_end = nullptr;  // just after the first default-applications header line
  const char *line_at = nullptr, *line_end = nullptr;
  bool in_defaults = false;
  for (const char *line = text; line < text + n && !line_at;) {
    const char *nl = (const char *)memchr(line, '\n', (size_t)(text + n - line));
    const char *end = nl ? nl : text + n;
    const char *s = line + strspn(line, " \t");
    size_t len = s < end ? trimmed_len(s, (size_t)(end - s)) : 0;
    if (len && s[0] == '[') {
      in_defaults = len == 22 && memcmp(s, "[Default Applications]", 22) == 0;
      if (in_defaults && !header_end) header_end = nl ? nl + 1 : end;
    } else if (in_defaults && len) {
      const char *eq = (const char *)memchr(s, '=', len);
      size_t klen = eq ? trimmed_len(s, (size_t)(eq - s)) : 0;
      if (eq && klen == strlen(key) && memcmp(s, key, klen) == 0) {
        const char *v = eq + 1 + strspn(eq + 1, " \t");
        size_t vlen = trimmed_len(v, (size_t)(s + len - v));
        if (vlen == strlen(id) && memcmp(v, id, vlen) == 0) {
          *changed = false;
          return;
        }
        line_at = line;
        line_end = end;
      }
    }
    line = nl ? nl + 1 : text + n;
  }
  *changed = true;
  const char *cut = line_at ? line_at : header_end ? header_end : text + n;
  const char *resume = line_at ? line_end : cut;
  desk_put(out, text, (size_t)(cut - text));
  if (!line_at && !header_end) {
    if (n && text[n - 1] != '\n') desk_puts(out, "\n");
    if (n) desk_puts(out, "\n");
    desk_puts(out, "[Default Applications]\n");
  } else if (!line_at && cut == text + n && n && text[n - 1] != '\n') {
    desk_puts(out, "\n");  // the header is the last line and has no line end
  }
  desk_puts(out, key);
  desk_puts(out, "=");
  desk_puts(out, id);
  if (!line_at) desk_puts(out, "\n");
  desk_put(out, resume, (size_t)(text + n - resume));
}

bool same_file_text(const char *path, const DeskText *want) {
  size_t n;
  char *have = desk_read(path, &n);
  bool same = have && n == want->n && memcmp(have, want->p, n) == 0;
  free(have);
  return same;
}

}  // namespace

int plat_url_scheme(const char *scheme, const char *label, const char *exe, const char *arg) {
  if (!desk_fits(scheme, 64) || !desk_fits(label, 128) || !desk_fits(exe, 2048) ||
      !desk_fits(arg, 64) || !scheme_ok(scheme) || !exe[0])
    return 0;
  char apps[PATH_MAX], config[PATH_MAX], entry[PATH_MAX + 128], mimeapps[PATH_MAX + 16];
  char id[128], key[128];
  if (!desk_xdg_dir("XDG_DATA_HOME", ".local/share", apps, sizeof apps - 16) ||
      !desk_xdg_dir("XDG_CONFIG_HOME", ".config", config, sizeof config))
    return 0;
  strcat(apps, "/applications");
  snprintf(id, sizeof id, "%s-handler.desktop", scheme);
  snprintf(key, sizeof key, "x-scheme-handler/%s", scheme);
  snprintf(entry, sizeof entry, "%s/%s", apps, id);
  snprintf(mimeapps, sizeof mimeapps, "%s/mimeapps.list", config);

  // The link is the %u field: a launcher passes it as one argument whatever it holds, and the
  // program and its argument are quoted so that nothing in them splits or expands either.
  DeskText exec = {}, t = {}, list = {};
  desk_put_exec_arg(&exec, exe);
  if (arg[0]) {
    desk_puts(&exec, " ");
    desk_put_exec_arg(&exec, arg);
  }
  desk_puts(&exec, " %u");
  desk_puts(&t, "[Desktop Entry]\nType=Application\nName=");
  desk_put_value(&t, label);
  desk_puts(&t, "\nExec=");
  desk_put_value(&t, exec.p ? exec.p : "");
  desk_puts(&t, "\nMimeType=");
  desk_puts(&t, key);
  desk_puts(&t, ";\nNoDisplay=true\nTerminal=false\n");

  // The user's other handlers in the file are kept; a file that exists but cannot be read is
  // left alone rather than replaced by one line.
  size_t n = 0;
  struct stat st;
  bool exists = stat(mimeapps, &st) == 0;
  char *old = desk_read(mimeapps, &n);
  bool list_changed = true;
  with_default(old ? old : "", old ? n : 0, key, id, &list, &list_changed);
  unsigned mode = exists ? (st.st_mode & 07777) : 0644;
  bool ok = !exec.bad && !t.bad && !list.bad && (old || !exists);
  free(old);

  if (ok && !same_file_text(entry, &t)) ok = desk_mkdir_p(apps) && desk_write(entry, t.p, t.n, 0644);
  if (ok && list_changed) ok = desk_mkdir_p(config) && desk_write(mimeapps, list.p, list.n, mode);
  desk_free(&exec);
  desk_free(&t);
  desk_free(&list);
  return ok ? 1 : 0;
}
