// Dynamic libraries by name: a bare name comes from the system library folders only.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/plat_sys.h"
#include "platform/posix/sys/posix_elf_int.h"

namespace {

// Each thread has its own text, so one thread's failure cannot replace what another is about to
// read.
thread_local char lib_why[512];

// Keeps the system loader's text for plat_lib_error.
void *open_noting(const char *path) {
  void *h = dlopen(path, RTLD_NOW);
  // Reading dlerror clears it, so it is fetched once and copied at once; a successful load leaves
  // the text empty.
  const char *e = h ? "" : dlerror();
  snprintf(lib_why, sizeof lib_why, "%s", e ? e : "it does not load");
  return h;
}

int check_fail(int result, char *why, size_t n, const char *text) {
  if (why && n) snprintf(why, n, "%s", text);
  return result;
}

// Search order is row order: only the first n rows are filled, each an absolute, terminated path
// that occurs once.
struct LibDirs {
  char dir[64][256];
  int n;
};

void add_dir(LibDirs *d, const char *dir, size_t len) {
  while (len > 1 && dir[len - 1] == '/') len--;
  // A relative folder, one of 256 bytes or more, or any past the 64th is dropped without a word.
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
  // The depth limit stops files that include each other: the first file is depth 0, and depth 8
  // opens nothing.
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

// Configured folders come first; a built-in one already listed keeps its earlier place, because
// add_dir skips repeats.
LibDirs system_dirs(void) {
  LibDirs d = {};
  read_conf(&d, "/etc/ld.so.conf", 0);
  const char *builtin[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"};
  for (const char *b : builtin) add_dir(&d, b, strlen(b));
  return d;
}

}  // namespace

PlatLib *plat_lib_open(const char *name) {
  // This text stands only if no load is attempted; each attempt overwrites it, so after several
  // failures the last one's reason remains.
  snprintf(lib_why, sizeof lib_why, "%s", name && name[0] ? "no system library folder holds it" : "no name");
  if (!name || !name[0]) return nullptr;
  if (strchr(name, '/')) return (PlatLib *)open_noting(name);
  // The configuration is read once, at the first bare name; later changes to it go unseen until
  // the process restarts.
  static const LibDirs dirs = system_dirs();
  for (int i = 0; i < dirs.n; i++) {
    char path[512];
    int n = snprintf(path, sizeof path, "%s/%s", dirs.dir[i], name);
    struct stat st;
    if (n < 0 || (size_t)n >= sizeof path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file of another architecture does not load; a later folder may hold the right one.
    if (void *h = open_noting(path)) return (PlatLib *)h;
  }
  return nullptr;
}

// Points into the calling thread's buffer, so the next plat_lib_open on that thread changes it;
// plat_lib_check leaves it alone.
const char *plat_lib_error(void) { return lib_why; }

int plat_lib_check(const char *path, char *why, size_t n) {
  struct stat st;
  if (!path || !path[0]) return check_fail(PLAT_LIB_MISSING, why, n, "the path is empty");
  if (stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return check_fail(PLAT_LIB_MISSING, why, n, "it does not exist");
    if (errno == EACCES) return check_fail(PLAT_LIB_UNREADABLE, why, n, "permission denied");
    return check_fail(PLAT_LIB_UNREADABLE, why, n, "it cannot be read");
  }
  // Opening a pipe would wait for a writer; only a regular file is opened at all.
  if (S_ISDIR(st.st_mode)) return check_fail(PLAT_LIB_UNREADABLE, why, n, "it is a folder");
  if (S_ISFIFO(st.st_mode)) return check_fail(PLAT_LIB_UNREADABLE, why, n, "it is a pipe, not a regular file");
  if (!S_ISREG(st.st_mode)) return check_fail(PLAT_LIB_UNREADABLE, why, n, "it is not a regular file");
  // The path may name something else by now: O_NONBLOCK keeps the open from waiting on a pipe, and
  // fstat repeats the type check on the file actually opened.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return check_fail(PLAT_LIB_UNREADABLE, why, n, errno == EACCES ? "permission denied" : "it cannot be opened");
  int result = PLAT_LIB_OK;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = check_fail(PLAT_LIB_UNREADABLE, why, n, "it is not a regular file");
  } else if (st.st_size == 0) {
    // mmap refuses a length of 0, so an empty file is caught before it.
    result = check_fail(PLAT_LIB_DAMAGED, why, n, "it is empty");
  } else {
    void *m = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      result = check_fail(PLAT_LIB_UNREADABLE, why, n, "it cannot be read");
    } else {
      if (posix_elf_problem(static_cast<const u8 *>(m), (u64)st.st_size, why, n)) result = PLAT_LIB_DAMAGED;
      munmap(m, (size_t)st.st_size);
    }
  }
  close(fd);
  if (result == PLAT_LIB_OK && why && n) why[0] = 0;
  return result;
}

void *plat_lib_sym(PlatLib *lib, const char *name) {
  // With glibc a NULL handle is RTLD_DEFAULT, which would search the whole process instead of one
  // library.
  if (!lib || !name) return nullptr;
  return dlsym(lib, name);
}
