// Listing a mounted directory: its entries in Manifest order, for callers that walk whole trees.
#include "sdk/fs/zjformat/zj_int.h"

namespace zj {

// An unmounted archive and a stale or foreign handle both give 0, so a loop over entry_count()
// never reaches the unchecked indexing in entry_at().
uint32_t Archive::entry_count(DirectoryHandle directory) const {
  if (!mounted_ || directory.snapshot_index >= snapshots_.size() || directory.directory_index >= directories_.size())
    return 0;
  return directories_[directory.directory_index].count;
}

// Precondition: i < entry_count(directory); nothing is checked here. The name views
// manifest_bytes_ and dies with it. Targets need no test because parse_manifest() proved them in
// range.
DirectoryEntryView Archive::entry_at(DirectoryHandle directory, uint32_t i) const {
  const Entry &e = entries_[directories_[directory.directory_index].first + i];
  DirectoryEntryView v;
  v.name = std::string_view(reinterpret_cast<const char *>(manifest_bytes_.data()) + e.name_offset, e.name_length);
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

}  // namespace zj
