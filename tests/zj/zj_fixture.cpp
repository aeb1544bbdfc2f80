/*
 * Makes a reader directly from a test image by filling the header and Catalog rows in memory and
 * handing them to MountAccess::make. One pass over the snapshots collects the applications, and a
 * second uses their indexes to link programs, snapshots and owners. The options supply the zstd
 * callback.
 */
#include "tests/zj/zj_fixture.h"

#include <zstd.h>

#include <map>

namespace zjt {

bool zstd_decode(void *, const uint8_t *src, size_t n, uint8_t *dst, size_t cap, size_t *written,
                 size_t *consumed) {
  // ZSTD_decompress would go on into further frames and fail on trailing bytes, so the input is
  // first cut to one frame. The outputs are set only on success.
  const size_t frame = ZSTD_findFrameCompressedSize(src, n);
  if (ZSTD_isError(frame)) return false;
  const size_t out = ZSTD_decompress(dst, cap, src, frame);
  if (ZSTD_isError(out)) return false;
  *written = out;
  *consumed = frame;
  return true;
}

zj::OpenOptions test_options() {
  zj::OpenOptions o;
  o.zstd = zstd_decode;
  return o;
}

zj::Archive make_archive(const Image &im, MemSource &src, const zj::OpenOptions &options,
                         const MediaSetup *media) {
  zj::detail::MountAccess::Header h = mount_header(im);
  zj::detail::MountAccess::Catalog c;
  if (media) {
    h.media_offset = media->offset;
    h.media_size = media->size;
    h.media_record_count = media->count;
    h.media_payload_offset = media->payload_offset;
    c.media_expected_mask = media->mask;
    c.media_use_count = media->uses;
  }
  std::map<std::pair<uint8_t, uint64_t>, uint32_t> apps;
  for (const Snap &s : im.snaps) {
    auto key = std::make_pair(s.platform, s.app_id);
    if (!apps.count(key)) {
      // The index is taken before the push, so it is the new row's position.
      apps[key] = uint32_t(c.applications.size());
      zj::Application a;
      a.platform = s.platform;
      a.id = s.app_id;
      c.applications.push_back(a);
    }
  }
  for (const Snap &s : im.snaps) {
    zj::Snapshot row;
    row.type = s.type;
    row.numeric_version = s.numeric_version;
    row.content_id = s.content_id;
    row.root_directory = s.root;
    row.logical_size = s.logical_size;
    row.identity = s.identity;
    row.program_index = zj::Archive::no_index;
    // UINT64_MAX marks a snapshot without a program, which keeps no_index.
    if (s.program_id != UINT64_MAX) {
      zj::Program p;
      p.id = s.program_id;
      p.application_index = apps[{s.platform, s.app_id}];
      row.program_index = uint32_t(c.programs.size());
      c.programs.push_back(p);
    }
    c.snapshots.push_back(row);
    c.snapshot_owner.push_back(apps[{s.platform, s.app_id}]);
  }
  for (const SourceRes &r : im.resources) c.source_resources.push_back({0, r.kind, r.root});
  return zj::detail::MountAccess::make(&src, options, h, std::move(c));
}

}  // namespace zjt
