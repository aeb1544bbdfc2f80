// Dynamic libraries by name: a bare name comes from the system library folders only.
#include <dlfcn.h>
#include <glob.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/plat_sys.h"

namespace {

struct LibDirs {
  char dir[64][256];
  int n;
};

void add_dir(LibDirs *d, const char *dir, size_t len) {
  while (len > 1 && dir[len - 1] == '/') len--;
  if (len == 0 || dir[0] != '/' || len >= sizeof d->dir[0] || d->n == 64) return;
  for (int i = 0; i < d->n; i++) {
    if (strlen(d->dir[i]) == len && memcmp(d->dir[i], dir, len) == 0) return;
  }
  memcpy(d->dir[d->n], dir, len);
  d->dir[d->n++][len] = 0;
}

// Reads a loader configuration file: folder lines and "include" lines with file patterns
// (relative ones taken from the folder of the file that names them).
void read_conf(LibDirs *d, const char *file, int depth) {
  FILE *f = depth < 8 ? fopen(file, "re") : nullptr;
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "#\r\n")] = 0;
    char *s = line + strspn(line, " \t");
    size_t len = strlen(s);
    while (len && (s[len - 1] == ' ' || s[len - 1] == '\t')) s[--len] = 0;
    if (!len) continue;
    if (strncmp(s, "include", 7) == 0 && (s[7] == ' ' || s[7] == '\t')) {
      char *pat = s + 7 + strspn(s + 7, " \t");
      char full[1024];
      if (pat[0] == '/') {
        snprintf(full, sizeof full, "%s", pat);
      } else {
        const char *slash = strrchr(file, '/');
        int dn = slash ? (int)(slash - file) : 0;
        snprintf(full, sizeof full, "%.*s/%s", dn, file, pat);
      }
      glob_t g;
      if (glob(full, 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) read_conf(d, g.gl_pathv[i], depth + 1);
      }
      globfree(&g);
    } else if (s[0] == '/') {
      add_dir(d, s, strcspn(s, " \t="));
    }
  }
  fclose(f);
}

LibDirs system_dirs(void) {
  LibDirs d = {};
  read_conf(&d, "/etc/ld.so.conf", 0);
  const char *builtin[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"};
  for (const char *b : builtin) add_dir(&d, b, strlen(b));
  return d;
}

}  // namespace

PlatLib *plat_lib_open(const char *name) {
  if (!name || !name[0]) return nullptr;
  if (strchr(name, '/')) return (PlatLib *)dlopen(name, RTLD_NOW);
  static const LibDirs dirs = system_dirs();
  for (int i = 0; i < dirs.n; i++) {
    char path[512];
    int n = snprintf(path, sizeof path, "%s/%s", dirs.dir[i], name);
    struct stat st;
    if (n < 0 || (size_t)n >= sizeof path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file of another architecture does not load; a later folder may hold the right one.
    if (void *h = dlopen(path, RTLD_NOW)) return (PlatLib *)h;
  }
  return nullptr;
}

void *plat_lib_sym(PlatLib *lib, const char *name) {
  if (!lib || !name) return nullptr;
  return dlsym(lib, name);
}
