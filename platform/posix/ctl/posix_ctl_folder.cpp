// The private runtime folder of the command endpoints, checked with lstat so that a link or a
// folder another user made in a shared temporary folder is never used.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_ctl.h"
#include "platform/plat_sys.h"
#include "platform/posix/ctl/posix_ctl_int.h"

int posix_ctl_folder(char *out, size_t cap, char *err, size_t err_cap) {
  const char *run = getenv("XDG_RUNTIME_DIR");
  int n;
  if (run && run[0] == '/') {
    n = snprintf(out, cap, "%s/kzv", run);
  } else {
    char tmp[512];
    if (!plat_temp_dir(tmp, sizeof tmp)) {
      snprintf(err, err_cap, "no temporary folder");
      return 0;
    }
    n = snprintf(out, cap, "%s/kzv-%u", tmp, (unsigned)getuid());
  }
  if (n < 0 || (size_t)n >= cap) {
    snprintf(err, err_cap, "the folder's path is too long");
    return 0;
  }
  if (mkdir(out, 0700) != 0 && errno != EEXIST) {
    snprintf(err, err_cap, "cannot make %s: %s", out, strerror(errno));
    return 0;
  }
  struct stat st;
  if (lstat(out, &st) != 0) {
    snprintf(err, err_cap, "cannot look at %s: %s", out, strerror(errno));
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    snprintf(err, err_cap, "%s is not a folder", out);
    return 0;
  }
  if (st.st_uid != getuid()) {
    snprintf(err, err_cap, "%s belongs to user %u", out, (unsigned)st.st_uid);
    return 0;
  }
  if (st.st_mode & 077) {
    snprintf(err, err_cap, "%s is open to other users (mode %03o)", out, (unsigned)(st.st_mode & 0777));
    return 0;
  }
  return 1;
}
