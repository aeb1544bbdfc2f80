// The .zj package adapter: binds the ZJ reader to a host file, chooses the game's snapshot and
// lists its exefs and romfs trees as package rows.
#include "sdk/fs/zj.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "platform/plat_fs.h"
#include "sdk/fs/zj_adapter_int.h"
#include "sdk/fs/zjformat/zj.h"

namespace {

// Opening a package runs in a fixed order: host file, reader open, mount, snapshot choice, then a
// walk of the two trees into sorted rows that each carry the reader's file id. A read hands that
// id back to the archive, which fetches stored bytes through Source and has compressed blocks
// decoded by zstd_block, using a context kept per thread. The archive works on the Source inside
// the same ZjPack, so the pack is allocated before the reader opens and stays at that address.
// Nothing here changes a pack once zj_open has returned it, so its rows stay put.
constexpr u64 kPiece = 8ull << 20;

// The reader's bytes: positioned reads of the package file, 8 MiB at a time.
class Source : public zj::RandomAccessSource {
 public:
  Source(PlatFile *f, u64 n) : f_(f), n_(n) {}
  uint64_t size() const override { return n_; }
  // Keeps no file position between calls, because the reader calls this from several threads at
  // once.
  bool read_at(uint64_t offset, void *destination, size_t length) override {
    u8 *p = static_cast<u8 *>(destination);
    for (size_t done = 0; done < length;) {
      u32 piece = (u32)std::min<u64>(length - done, kPiece);
      int got = plat_file_pread(f_, p + done, piece, offset + done);
      // A short read just continues the loop; zero bytes (end of file) or a negative result fails
      // the whole request, since the reader accepts only full reads.
      if (got < 1) return false;
      done += (size_t)got;
    }
    return true;
  }

 private:
  // Borrowed: whoever deletes the ZjPack closes the file afterwards.
  PlatFile *f_;
  u64 n_;
};

std::atomic<int> live_contexts;

// One decompression context per thread, freed when the thread ends: guest threads come and go,
// and a context kept for every thread that ever decoded a block would grow without end.
struct ThreadContext {
  ZSTD_DCtx *d = nullptr;
  // Remembers a failed creation, so this thread does not try again and its later blocks fail at
  // once.
  bool failed = false;
  ~ThreadContext() {
    if (d) {
      ZSTD_freeDCtx(d);
      live_contexts.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  ZSTD_DCtx *get() {
    if (!d && !failed) {
      d = ZSTD_createDCtx();
      failed = d == nullptr;
      if (d) live_contexts.fetch_add(1, std::memory_order_relaxed);
    }
    return d;
  }
};
thread_local ThreadContext t_context;

zj::OpenOptions adapter_options(void) {
  zj::OpenOptions o;  // the reader's defaults: no block cache, verified reads
  // zstd_context stays null, which is why zstd_block ignores its first argument.
  o.zstd = zstd_block;
  return o;
}

}  // namespace

struct ZjPack {
  Source src;
  PlatFile *file;
  zj::Archive archive;
  uint32_t snapshot = 0;
  std::vector<PackEntry> part[2];
  ZjPack(PlatFile *f, u64 n) : src(f, n), file(f) {}
  // Row names come from strdup in walk, so they go back through free; rows handed out by
  // zj_entries die here too.
  ~ZjPack() {
    for (auto &rows : part) {
      for (PackEntry &e : rows) free(const_cast<char *>(e.name));
    }
  }
};

namespace {

// Depth first. Directories yield no row of their own, only a longer prefix: file b in directory a
// becomes "a/b", relative to the exefs or romfs root.
void walk(ZjPack *p, zj::DirectoryHandle dir, const std::string &prefix, std::vector<PackEntry> *rows) {
  uint32_t n = p->archive.entry_count(dir);
  for (uint32_t i = 0; i < n; ++i) {
    zj::DirectoryEntryView e = p->archive.entry_at(dir, i);
    std::string path = prefix.empty() ? std::string(e.name) : prefix + "/" + std::string(e.name);
    if (e.type == zj::EntryType::directory) {
      walk(p, e.directory, path, rows);
      continue;
    }
    char *name = strdup(path.c_str());
    if (!name) rt_fatal("ZJ: %s", "row names");
    // The last field keeps the reader's file id, which zj_read_at uses instead of looking the path
    // up again.
    rows->push_back(PackEntry{name, 0, e.size, e.size, PACK_READ, e.file.value});
  }
}

// The game's snapshot: the newest one that is not a DLC and holds exefs/main (the later one in
// table order on equal versions); no_index when there is none.
uint32_t choose_snapshot(const zj::Archive &a) {
  uint32_t best = zj::Archive::no_index;
  const auto &snaps = a.snapshots();
  for (uint32_t i = 0; i < snaps.size(); ++i) {
    if (snaps[i].type == 2 || !a.resolve_file(i, "exefs/main").ok()) continue;
    // With versions 3, 5, 5 at indices 0 to 2, >= moves best from 0 to 1 to 2.
    if (best == zj::Archive::no_index || snaps[i].numeric_version >= snaps[best].numeric_version) best = i;
  }
  return best;
}

// Takes the file handle out before the delete, then closes it last, so the archive and its source
// are gone before the file they read from.
ZjPack *failed(const char *path, ZjPack *p, const char *step, const std::string &message) {
  rt_log("ZJ %s: %s failed: %s", path, step, message.c_str());
  PlatFile *f = p->file;
  delete p;
  plat_file_close(f);
  return nullptr;
}

}  // namespace

int zj_is(const char *path) {
  if (!path) return 0;
  PlatFile *f = plat_file_open(path);
  if (!f) return 0;
  char magic[4];
  // A file shorter than four bytes fails the length test and counts as no package.
  bool ok = plat_file_pread(f, magic, 4, 0) == 4 && memcmp(magic, "ZJAR", 4) == 0;
  plat_file_close(f);
  return ok ? 1 : 0;
}

ZjPack *zj_open(const char *path) {
  PlatFile *f = plat_file_open(path);
  PlatFileId id;
  if (!f || !plat_file_id(f, &id)) {
    rt_log("ZJ %s: cannot open", path);
    if (f) plat_file_close(f);
    return nullptr;
  }
  ZjPack *p = new (std::nothrow) ZjPack(f, id.size);
  if (!p) {
    plat_file_close(f);
    return nullptr;
  }
  auto opened = zj::Archive::open(p->src, adapter_options());
  if (!opened.ok()) return failed(path, p, "open", opened.message());
  p->archive = std::move(opened.value());
  zj::Status m = p->archive.mount();
  if (!m.ok()) return failed(path, p, "mount", m.message());
  // Needs the mounted archive, since paths resolve only after mount.
  p->snapshot = choose_snapshot(p->archive);
  if (p->snapshot == zj::Archive::no_index) return failed(path, p, "snapshot", "no game snapshot with exefs/main");
  const zj::Snapshot &s = p->archive.snapshots()[p->snapshot];
  // The order must match PACK_EXEFS and PACK_ROMFS, because zj_entries indexes part with those
  // constants.
  static const char *const names[2] = {"exefs", "romfs"};
  for (int k = 0; k < 2; ++k) {
    auto e = p->archive.lookup(zj::DirectoryHandle{p->snapshot, s.root_directory}, names[k]);
    // A missing tree is no error: its row list stays empty and the package still opens.
    if (!e.ok() || e.value().type != zj::EntryType::directory) continue;
    walk(p, e.value().directory, "", &p->part[k]);
    // Walk order is not path order: a directory "a" listed before a file "a.txt" gives "a/x"
    // first, yet '.' sorts before '/'.
    std::sort(p->part[k].begin(), p->part[k].end(),
              [](const PackEntry &a, const PackEntry &b) { return strcmp(a.name, b.name) < 0; });
  }
  rt_log("ZJ %s: snapshot %u of %zu (type %u, version %u), %zu exefs and %zu romfs files", path, p->snapshot,
         p->archive.snapshots().size(), (unsigned)s.type, (unsigned)s.numeric_version, p->part[0].size(),
         p->part[1].size());
  return p;
}

size_t zj_entries(ZjPack *pack, int part, const PackEntry **out) {
  *out = nullptr;
  if (part != PACK_EXEFS && part != PACK_ROMFS) return 0;
  *out = pack->part[part].data();
  return pack->part[part].size();
}

// A zero length succeeds without touching the archive. On failure, pieces already read stay in the
// buffer.
int zj_read_at(ZjPack *pack, const PackEntry *entry, u64 offset, void *buffer, u64 length) {
  u8 *out = static_cast<u8 *>(buffer);
  for (u64 done = 0; done < length;) {
    // A 20 MiB request becomes reads of 8, 8 and 4 MiB, each below the default max_read_bytes of
    // 16 MiB that adapter_options leaves in place.
    size_t piece = (size_t)std::min<u64>(length - done, kPiece);
    zj::PartialRead r = pack->archive.read_file(zj::FileId{entry->id}, offset + done, piece, out + done, piece);
    if (!r.status.ok() || r.bytes != piece) {
      rt_log("ZJ: %s at %llu: %s", entry->name, (unsigned long long)(offset + done),
             r.status.ok() ? "short read" : r.status.message().c_str());
      return 0;
    }
    done += piece;
  }
  return 1;
}

bool zstd_block(void *, const u8 *source, size_t source_size, u8 *destination, size_t capacity, size_t *written,
                size_t *consumed) {
  // One test covers two cases: trailing bytes make the frame smaller than source_size, and a
  // truncated or invalid frame returns an error code that cannot equal it.
  if (ZSTD_findFrameCompressedSize(source, source_size) != source_size) return false;
  unsigned long long declared = ZSTD_getFrameContentSize(source, source_size);
  // A frame that does not declare its size is refused, so the output is known to fit before
  // decoding starts.
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR || declared > capacity) return false;
  ZSTD_DCtx *d = t_context.get();
  if (!d) return false;
  size_t got = ZSTD_decompressDCtx(d, destination, capacity, source, source_size);
  // The outputs are set only after the decoded size matches the declared one.
  if (ZSTD_isError(got) || got != declared) return false;
  *written = (size_t)declared;
  *consumed = source_size;
  return true;
}

int zj_live_contexts(void) { return live_contexts.load(std::memory_order_relaxed); }

// Tears down in the same order as failed; rows obtained from the package must not be used
// afterwards.
void zj_test_close(ZjPack *pack) {
  if (!pack) return;
  PlatFile *f = pack->file;
  delete pack;
  plat_file_close(f);
}
