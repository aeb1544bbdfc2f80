// Player folders: nicknames, the list of players, creating, renaming and removing players, and
// the choice of the active player.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/base/player.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_sys.h"

namespace {

const int NUMBERED_MAX = PLAYERS_MAX - 1;
const size_t NAME_BYTES = PLAYER_NAME_CAP - 1;

// A player id names a numbered player: 1 to 6 decimal digits with a value above 0.
bool id_valid(const char *id) {
  if (!id) return false;
  size_t n = strspn(id, "0123456789");
  return n >= 1 && n <= 6 && !id[n] && atoi(id) > 0;
}

struct Numbers {
  int ids[PLAYERS_MAX];
  int n;
  const char *players;  // the folder being scanned
};

int collect(const char *name, void *ctx) {
  Numbers *s = (Numbers *)ctx;
  if (!id_valid(name)) return 1;
  char canon[PLAYER_ID_CAP], path[4096];
  int value = atoi(name);
  snprintf(canon, sizeof canon, "%d", value);
  // Only the plain spelling of a number, so that the id given back names this folder.
  if (strcmp(canon, name) != 0) return 1;
  if (snprintf(path, sizeof path, "%s/%s", s->players, name) >= (int)sizeof path) return 1;
  if (!plat_dir_exists(path)) return 1;
  s->ids[s->n++] = value;
  return s->n < NUMBERED_MAX;
}

int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

// The numbered players in ascending order. false (and none) when the players folder exists but
// cannot be listed: its players are then unknown, not absent.
bool scan(const char *base, Numbers *s) {
  char players[4096];
  s->n = 0;
  if (snprintf(players, sizeof players, "%s/players", base) >= (int)sizeof players) return true;
  s->players = players;
  if (!plat_file_list(players, "", collect, s) && plat_dir_exists(players)) {
    rt_log("players: cannot list %s", players);
    return false;
  }
  qsort(s->ids, (size_t)s->n, sizeof s->ids[0], by_value);
  return true;
}

bool write_name(const char *folder, const char *name) {
  char clean[PLAYER_NAME_CAP], path[4096];
  player_name_clean(name, clean);
  if (!*clean) return false;
  if (snprintf(path, sizeof path, "%s/nickname.txt", folder) >= (int)sizeof path) return false;
  return plat_file_write_atomic(path, clean, strlen(clean)) == 1;
}

}  // namespace

const char *player_dir(const char *base, const char *id, char *out, size_t cap) {
  int n = id && *id ? snprintf(out, cap, "%s/players/%s", base, id) : snprintf(out, cap, "%s", base);
  return n >= 0 && (size_t)n < cap ? out : nullptr;
}

const char *player_name_clean(const char *text, char out[PLAYER_NAME_CAP]) {
  const unsigned char *p = (const unsigned char *)(text ? text : "");
  while (*p == ' ') p++;
  size_t bytes = 0;
  int chars = 0;
  while (*p && chars < PLAYER_NAME_CHARS) {
    unsigned c = *p;
    size_t len = c < 0x80 ? 1 : c >= 0xC0 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                       : c >= 0xF0 && c <= 0xF7                     ? 4
                                                                                    : 0;
    size_t i = 1;
    while (i < len && (p[i] & 0xC0) == 0x80) i++;
    if (len == 0 || i < len) {  // starts no valid sequence: skipped alone
      p++;
      continue;
    }
    if (len == 1 && c < 0x20) {
      p++;
      continue;
    }
    if (bytes + len > NAME_BYTES) break;
    memcpy(out + bytes, p, len);
    bytes += len;
    chars++;
    p += len;
  }
  while (bytes && out[bytes - 1] == ' ') bytes--;
  out[bytes] = 0;
  return out;
}

const char *player_name(const char *folder, char out[PLAYER_NAME_CAP]) {
  char path[4096];
  out[0] = 0;
  if (snprintf(path, sizeof path, "%s/nickname.txt", folder) < (int)sizeof path) {
    u64 size = 0;
    if (char *text = plat_file_read(path, &size)) {
      text[strcspn(text, "\r\n")] = 0;
      player_name_clean(text, out);
      free(text);
    }
  }
  if (!out[0]) snprintf(out, PLAYER_NAME_CAP, "Player");
  return out;
}

int players_list(const char *base, Player *out, int cap) {
  if (cap <= 0) return 0;
  out[0].id[0] = 0;
  player_name(base, out[0].name);
  Numbers s;
  (void)scan(base, &s);  // a folder that cannot be listed (logged) leaves the first player alone
  int rows = 1;
  for (int i = 0; i < s.n && rows < cap; i++, rows++) {
    char dir[4096];
    snprintf(out[rows].id, sizeof out[rows].id, "%d", s.ids[i]);
    if (player_dir(base, out[rows].id, dir, sizeof dir))
      player_name(dir, out[rows].name);
    else
      snprintf(out[rows].name, sizeof out[rows].name, "Player");
  }
  return rows;
}

int player_create(const char *base, const char *name, char *id_out, size_t cap) {
  char clean[PLAYER_NAME_CAP];
  if (!*player_name_clean(name, clean)) return 0;
  Numbers s;
  // Unknown players must not be taken for none: the next number could be one in use, and its
  // nickname would be overwritten.
  if (!scan(base, &s) || s.n >= NUMBERED_MAX) return 0;
  int id = s.n ? s.ids[s.n - 1] + 1 : 2;  // the first player counts as 1
  char id_text[PLAYER_ID_CAP], dir[4096];
  snprintf(id_text, sizeof id_text, "%d", id);
  bool ok = id_valid(id_text) && player_dir(base, id_text, dir, sizeof dir);
  if (ok) {
    plat_file_mkdir_p(dir);
    ok = write_name(dir, clean);
  }
  if (!ok) {
    rt_log("players: cannot make %s/players/%s", base, id_text);
    return 0;
  }
  rt_log("players: new player %s in %s", clean, dir);
  if (id_out && cap) snprintf(id_out, cap, "%s", id_text);
  return 1;
}

int player_rename(const char *base, const char *id, const char *name) {
  // Like removal, only the first player (empty id) or a numbered one: an id such as "../x"
  // must not name a folder outside players.
  if (id && *id && !id_valid(id)) {
    rt_log("players: cannot name player '%s': '%s' is not a player id", name ? name : "", id);
    return 0;
  }
  char dir[4096] = "";
  bool ok = player_dir(base, id, dir, sizeof dir) != nullptr;
  if (ok) {
    plat_file_mkdir_p(dir);
    ok = write_name(dir, name);
  }
  if (!ok) {
    rt_log("players: cannot name player '%s' in %s", name ? name : "", dir);
    return 0;
  }
  return 1;
}

int player_remove(const char *base, const char *id) {
  if (!id_valid(id)) return 0;
  char deleted[4096], from[4096], to[4096];
  long long now = (long long)(plat_unix_time_ns() / 1000000000ull);
  if (snprintf(deleted, sizeof deleted, "%s/players/deleted", base) >= (int)sizeof deleted ||
      snprintf(from, sizeof from, "%s/players/%s", base, id) >= (int)sizeof from ||
      snprintf(to, sizeof to, "%s/%s-%lld", deleted, id, now) >= (int)sizeof to)
    return 0;
  plat_file_mkdir_p(deleted);
  int rc = plat_fs_rename(from, to, 1);
  if (rc != PLAT_FS_OK) {
    rt_log("players: cannot move %s to %s (%d, OS error %d)", from, to, rc,
           plat_fs_os_error());
    return 0;
  }
  rt_log("players: player %s moved to %s", id, to);
  return 1;
}

const char *player_active_dir(const char *base, char *out, size_t cap) {
  const char *want = cfg_get("KZV_PLAYER");
  if (id_valid(want)) {
    char dir[4096] = "";
    if (player_dir(base, want, dir, sizeof dir) && plat_dir_exists(dir)) {
      snprintf(out, cap, "%s", dir);
      return out;
    }
    rt_log("players: KZV_PLAYER=%s has no folder (%s): the first player plays", want, dir);
  }
  snprintf(out, cap, "%s", base);
  return out;
}
