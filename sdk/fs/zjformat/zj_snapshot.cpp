// Snapshot trees: the shape and budget check of every snapshot at mount, its canonical identity,
// and the lookups of a mounted reader (one name in a directory, a whole path in a snapshot).
#include <algorithm>

#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

namespace {

// Checks the directory tree of each snapshot and resolves names and paths in a mounted archive.
// validate_snapshot_identities walks a tree twice: first to bound it, refuse repeats and add up
// file sizes, then to hash its nodes in path order and compare the result with the stored
// identity. lookup and find_file rely on find_entry, a binary search over the contiguous run of
// entries a directory owns. Names are views into manifest_bytes_ and are valid only as long as
// that buffer.
std::string_view name_of(const detail::Bytes &manifest, uint64_t offset, uint32_t length) {
  return std::string_view(reinterpret_cast<const char *>(manifest.data() + offset), length);
}

// Binary search of a name among a directory's entries, which are sorted bytewise (a prefix first).
// Returns the entry index or Archive::no_index.
template <class EntryT>
uint32_t find_entry(const detail::Bytes &manifest, const std::vector<EntryT> &entries,
                    uint32_t first, uint32_t count, std::string_view name) {
  uint32_t lo = first, hi = first + count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    // compare treats chars as unsigned bytes and puts a prefix first, the same order the entries
    // must have; any other order would make the search miss names.
    const int c = name_of(manifest, entries[mid].name_offset, entries[mid].name_length).compare(name);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return Archive::no_index;
}

// SHA-256 input gathered in a buffer so that the many small node records cost few updates.
class IdentityHash {
 public:
  void bytes(const void *p, size_t n) {
    // For n above kFlush this has emptied the buffer, so the direct update below keeps the bytes
    // in order.
    if (buf_.size() + n > kFlush) flush();
    if (n > kFlush) {
      sha_.update(p, n);
      return;
    }
    const uint8_t *b = static_cast<const uint8_t *>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  // Appends the low n bytes of v, lowest first; n may be at most 8, the size of b.
  void le(uint64_t v, int n) {
    uint8_t b[8];
    for (int i = 0; i < n; i++) b[i] = uint8_t(v >> (8 * i));
    bytes(b, size_t(n));
  }
  Digest finish() {
    flush();
    return sha_.finish();
  }

 private:
  static constexpr size_t kFlush = 65536;
  void flush() {
    if (!buf_.empty()) sha_.update(buf_.data(), buf_.size());
    buf_.clear();
  }
  Sha256 sha_;
  std::vector<uint8_t> buf_;
};

}  // namespace

// The two arguments are what has already been spent of the cumulative budgets, and all snapshots
// draw on the same totals. Entry ranges and file targets are used as indexes without a test here,
// so they must have been checked beforehand.
Status Archive::validate_snapshot_identities(uint64_t nodes_used, uint64_t path_bytes_used) {
  // One mark per directory and per file for all snapshots: the number of the snapshot that last
  // visited it, so that nothing is cleared between snapshots.
  std::vector<uint32_t> dir_mark(directories_.size(), 0), file_mark(files_.size(), 0);
  std::vector<CheckFrame> stack;
  std::vector<std::vector<Item>> levels;
  std::vector<HashFrame> hash_stack;
  std::string path;
  uint64_t total_nodes = nodes_used, total_bytes = path_bytes_used;

  for (size_t s = 0; s < snapshots_.size(); s++) {
    const Snapshot &snap = snapshots_[s];
    // Numbering starts at 1 because a mark of 0 means not visited. A directory marked 1 by the
    // first snapshot is new again to the second, so snapshots may share directories and files.
    const uint32_t number = uint32_t(s + 1);
    if (snap.root_directory >= directories_.size())
      return fail(ErrorCode::bounds, "snapshot root directory is out of range");
    uint64_t nodes = 0, snap_bytes = 0, logical = 0;

    // Charges one node and its path length. Testing length against the limit first keeps the
    // subtraction from wrapping, and subtracting avoids a sum that could overflow: with limit 100
    // and 90 used, a length of 20 fails as 90 > 80.
    auto budget = [&](uint64_t length) -> Status {
      if (length > options_.max_snapshot_path_bytes ||
          snap_bytes > options_.max_snapshot_path_bytes - length)
        return fail(ErrorCode::resource_limit, "snapshot identity path budget exceeded");
      if (total_nodes >= options_.max_total_snapshot_nodes ||
          length > options_.max_total_snapshot_path_bytes ||
          total_bytes > options_.max_total_snapshot_path_bytes - length)
        return fail(ErrorCode::resource_limit, "cumulative snapshot traversal budget exceeded");
      total_nodes++;
      total_bytes += length;
      nodes++;
      snap_bytes += length;
      // The count is hashed as four bytes, so it must stay below 2^32 whatever the configured
      // limit.
      if (nodes > options_.max_snapshot_nodes || nodes >= (uint64_t(1) << 32))
        return fail(ErrorCode::resource_limit, "snapshot node count exceeds configured budget");
      return success();
    };
    auto enter = [&](uint32_t dir, uint64_t length) -> Status {
      Status c = check_cancelled();
      if (!c) return c;
      // The root enters with an empty stack, so max_directory_depth levels are allowed below it.
      if (stack.size() > max_directory_depth)
        return fail(ErrorCode::resource_limit, "directory depth exceeds 256");
      if (dir >= directories_.size() || dir_mark[dir] == number)
        return fail(ErrorCode::format, "directory cycle or repeated directory in snapshot");
      // Marked on entry and never unmarked within the snapshot, so a cycle is caught on its first
      // return and the walk is certain to end.
      dir_mark[dir] = number;
      Status b = budget(length);
      if (!b) return b;
      const Directory &d = directories_[dir];
      stack.push_back({d.first, d.first + d.count, length});
      return success();
    };

    stack.clear();
    Status st = enter(snap.root_directory, 0);
    if (!st) return st;
    while (!stack.empty()) {
      CheckFrame &top = stack.back();
      if (top.next == top.end) {
        stack.pop_back();
        continue;
      }
      // next is advanced and length computed before enter, whose push_back may move the stack and
      // leave top dangling. e refers to entries_ and stays valid.
      const Entry &e = entries_[top.next++];
      // Path length with a separator unless the parent is the root, whose prefix is 0: "a" in
      // "usr" gives 3 + 1 + 1 = 5. This pass needs lengths only and builds no path.
      const uint64_t length = top.prefix + (top.prefix ? 1 : 0) + e.name_length;
      if (e.kind == 1) {
        st = enter(e.target, length);
        if (!st) return st;
        continue;
      }
      // Any kind other than 1 is handled as a file here.
      if (file_mark[e.target] == number)
        return fail(ErrorCode::format, "file record is repeated within a snapshot");
      file_mark[e.target] = number;
      const uint64_t size = files_[e.target].size;
      if (logical > UINT64_MAX - size) return fail(ErrorCode::bounds, "snapshot logical size overflows");
      logical += size;
      st = budget(length);
      if (!st) return st;
    }
    if (logical != snap.logical_size)
      return fail(ErrorCode::format, "snapshot logical size mismatch");

    // The identity: a fixed record, then every node, the root first and the rest in ascending
    // bytewise order of their paths. A directory lists each child as its own node and each
    // subdirectory a second time as its contents, sorted as the name followed by '/', so that a
    // depth-first walk of the sorted items meets the full paths in order.
    const uint32_t owner = s < snapshot_owner_.size() ? snapshot_owner_[s] : no_index;
    // Without a matching application the platform and id are hashed as zero; a program index out
    // of range is hashed as UINT64_MAX. Field order and widths are part of the identity, so
    // changing either makes stored identities fail.
    const Application *app = owner < applications_.size() ? &applications_[owner] : nullptr;
    IdentityHash h;
    h.bytes("ZJ-SNAPSHOT-ID", 15);  // with its terminating zero byte
    h.le(3, 2);
    h.le(app ? app->platform : 0, 1);
    h.le(app ? app->id : 0, 8);
    h.le(snap.program_index < programs_.size() ? programs_[snap.program_index].id : UINT64_MAX, 8);
    h.le(snap.type, 1);
    h.le(snap.numeric_version, 4);
    h.bytes(snap.content_id.data(), 16);
    // Includes the root, which enter counted with a path length of 0.
    h.le(nodes, 4);
    // The root's own node in the same layout as the later ones: kind 1, then a four-byte path
    // length of 0.
    h.le(1, 1);
    h.le(0, 4);

    // Fills the item list for one depth. Siblings reuse the same slot, while the lists of the
    // ancestors, still being walked, sit at lower depths and stay untouched.
    auto list = [&](uint32_t depth, uint32_t dir) {
      if (levels.size() <= depth) levels.resize(depth + 1);
      std::vector<Item> &items = levels[depth];
      items.clear();
      const Directory &d = directories_[dir];
      for (uint32_t i = d.first; i < d.first + d.count; i++) {
        std::string_view name = name_of(manifest_bytes_, entries_[i].name_offset, entries_[i].name_length);
        items.push_back({name, i, 0});
        if (entries_[i].kind == 1) items.push_back({name, i, 1});
      }
      // For a directory "a" holding "x" beside a file "a-b", the paths sort as "a", "a-b", "a/x",
      // since '-' is below '/'. The contents item of "a" therefore has to come after "a-b",
      // although the plain name comes before it.
      std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        const size_t n = std::min(a.name.size(), b.name.size());
        const int c = n ? std::memcmp(a.name.data(), b.name.data(), n) : 0;
        if (c != 0) return c < 0;
        if (a.name.size() == b.name.size()) return a.subtree < b.subtree;
        // One name is a prefix of the other: the shorter key continues with '/' for contents
        // or ends for a node.
        if (a.name.size() < b.name.size())
          return !a.subtree || uint8_t('/') < uint8_t(b.name[n]);
        return b.subtree && uint8_t(a.name[n]) < uint8_t('/');
      });
    };
    path.clear();
    hash_stack.clear();
    list(0, snap.root_directory);
    hash_stack.push_back({0, 0, 0});
    while (!hash_stack.empty()) {
      const size_t f = hash_stack.size() - 1;
      const uint32_t depth = hash_stack[f].depth;
      if (hash_stack[f].next == levels[depth].size()) {
        // Cuts the path back to its length before this directory's name was appended.
        path.resize(hash_stack[f].mark);
        hash_stack.pop_back();
        continue;
      }
      const Item item = levels[depth][hash_stack[f].next++];
      const Entry &e = entries_[item.entry];
      const size_t mark = path.size();
      if (!path.empty()) path.push_back('/');
      path.append(item.name);
      if (item.subtree) {
        list(depth + 1, e.target);
        // path keeps the directory's name while its contents are walked; mark records where to cut
        // it afterwards.
        hash_stack.push_back({depth + 1, 0, mark});
        continue;
      }
      // A node is its kind, path length and path; files add size and content digest. The length
      // prefix keeps neighbouring fields from running together.
      h.le(e.kind, 1);
      h.le(path.size(), 4);
      h.bytes(path.data(), path.size());
      if (e.kind == 2) {
        h.le(files_[e.target].size, 8);
        h.bytes(files_[e.target].digest.data(), 32);
      }
      path.resize(mark);
    }
    if (h.finish() != snap.identity) return fail(ErrorCode::integrity, "snapshot identity mismatch");
  }
  return success();
}

// Matches name as a single entry name, without splitting at '/'. The child handle inherits the
// snapshot index from the given one, and size is set only for files.
Result<DirectoryEntryView> Archive::lookup(DirectoryHandle directory, std::string_view name) const {
  if (!mounted_) return fail(ErrorCode::invalid_argument, "mount() must succeed before directory lookup");
  if (directory.snapshot_index >= snapshots_.size() || directory.directory_index >= directories_.size())
    return fail(ErrorCode::bounds, "directory handle is out of range");
  const Directory &d = directories_[directory.directory_index];
  const uint32_t i = find_entry(manifest_bytes_, entries_, d.first, d.count, name);
  if (i == no_index) return fail(ErrorCode::not_found, "directory entry was not found");
  const Entry &e = entries_[i];
  DirectoryEntryView v;
  v.name = name_of(manifest_bytes_, e.name_offset, e.name_length);
  if (e.kind == 1) {
    v.type = EntryType::directory;
    v.directory = {directory.snapshot_index, e.target};
  } else {
    v.type = EntryType::file;
    v.file = FileId{e.target};
    v.size = files_[e.target].size;
  }
  return v;
}

// Goes down one component at a time from the snapshot's root. *out is written only on success.
Status Archive::find_file(uint32_t snapshot_index, std::string_view path, FileId *out) const {
  // The trees exist only once mounted; an unmounted reader has snapshots but no directories.
  if (!mounted_) return fail(ErrorCode::invalid_argument, "mount() must succeed before path resolution");
  if (snapshot_index >= snapshots_.size()) return fail(ErrorCode::bounds, "snapshot index is out of range");
  if (path.empty() || !utf8_valid(reinterpret_cast<const uint8_t *>(path.data()), path.size()))
    return fail(ErrorCode::invalid_argument, "path is empty or invalid UTF-8");
  uint32_t dir = snapshots_[snapshot_index].root_directory;
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    // For "a/b" the first pass has slash 1 and part "a", then at becomes 2; the second finds no
    // slash and takes the rest, "b".
    const std::string_view part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Also refuses a leading or doubled '/', which yields an empty component.
    if (part.empty() || part.size() > 4096)
      return fail(ErrorCode::invalid_argument, "path contains an empty or oversized component");
    // Components are matched literally, so "." and ".." are refused instead of being resolved.
    if (part == "." || part == ".." || part.find('\\') != std::string_view::npos)
      return fail(ErrorCode::invalid_argument, "path contains an unsafe component");
    const Directory &d = directories_[dir];
    const uint32_t i = find_entry(manifest_bytes_, entries_, d.first, d.count, part);
    if (i == no_index) return fail(ErrorCode::not_found, "file path was not found in selected snapshot");
    const Entry &e = entries_[i];
    if (slash == std::string_view::npos) {
      if (e.kind != 2) return fail(ErrorCode::not_found, "path names a directory, not a file");
      *out = FileId{e.target};
      return success();
    }
    if (e.kind != 1) return fail(ErrorCode::not_found, "path component is not a directory");
    // Tested after the lookup, so "a/" gets this error when "a" is a directory, but not_found when
    // it is a file or missing.
    if (slash + 1 == path.size()) return fail(ErrorCode::invalid_argument, "path has a trailing separator");
    dir = e.target;
    at = slash + 1;
  }
}

// Adds size and chunk_log2 from the file record to the ID; errors of find_file are passed on
// unchanged.
Result<FileInfo> Archive::resolve_file(uint32_t snapshot_index, std::string_view path) const {
  if (!mounted_) return fail(ErrorCode::invalid_argument, "mount() must succeed before path resolution");
  FileId id;
  Status st = find_file(snapshot_index, path, &id);
  if (!st) return st.error();
  if (id.value >= files_.size()) return fail(ErrorCode::bounds, "file ID is out of range");
  FileInfo info;
  info.id = id;
  info.type = EntryType::file;
  info.size = files_[id.value].size;
  info.chunk_log2 = files_[id.value].chunk_log2;
  return info;
}

}  // namespace zj
