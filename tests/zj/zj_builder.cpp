/*
 * Builds package images in memory for tests, and lets a test change a built image and seal it
 * again. build() turns the Builder's tables and file trees into separate buffers, because rows
 * refer to each other by index or offset, and then places them: two header slots, data blocks,
 * media, catalog, manifest, index, integrity. The header is filled last, since it holds the
 * offsets, sizes and digests of the rest. The patch methods of Package redo the digest and CRC
 * steps that their change makes stale. MemorySource serves bytes from memory and fails reads on
 * request.
 */
#include "tests/zj/zj_builder.h"

#include <algorithm>
#include <cstring>
#include <cstring>

#include "sdk/fs/zjformat/zj_int.h"

namespace zjtest {

using zj::detail::put16;
using zj::detail::put32;
using zj::detail::put64;

namespace {
// Rounds x up to a multiple of a, which must not be zero and need not be a power of two: up(13, 8)
// is 16 and up(16, 8) stays 16.
uint64_t up(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

// Growing byte buffer in which every gap made by padding or alignment is zero.
struct Out {
  std::vector<uint8_t> v;
  void pad_to(uint64_t n) {
    if (v.size() < n) v.resize(n, 0);
  }
  void align(uint64_t a) { pad_to(up(v.size(), a)); }
  // Grows the buffer to hold [off, off+n) and returns a pointer into it. Any later growth may move
  // the storage, so use the pointer before the next append.
  uint8_t *at(uint64_t off, uint64_t n) {
    pad_to(off + n);
    return v.data() + off;
  }
  void u8(uint8_t x) { v.push_back(x); }
  void u16(uint16_t x) { put16(at(v.size(), 2), x); }
  void u32(uint32_t x) { put32(at(v.size(), 4), x); }
  void u64(uint64_t x) { put64(at(v.size(), 8), x); }
  void raw(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    v.insert(v.end(), b, b + n);
  }
  void zeros(size_t n) { v.resize(v.size() + n, 0); }
};
}  // namespace

Bytes &Bytes::u8(uint8_t x) {
  v.push_back(x);
  return *this;
}
// Grows first and then writes into the new tail; returning *this lets payloads be written as one
// chain.
Bytes &Bytes::u16(uint16_t x) {
  v.resize(v.size() + 2);
  put16(v.data() + v.size() - 2, x);
  return *this;
}
Bytes &Bytes::u32(uint32_t x) {
  v.resize(v.size() + 4);
  put32(v.data() + v.size() - 4, x);
  return *this;
}
Bytes &Bytes::u64(uint64_t x) {
  v.resize(v.size() + 8);
  put64(v.data() + v.size() - 8, x);
  return *this;
}
Bytes &Bytes::raw(const std::string &s) {
  v.insert(v.end(), s.begin(), s.end());
  return *this;
}

// Counts every call, failed ones too. With fail_from set, a read that ends beyond it fails, while
// an empty read passes that check. The bounds check subtracts offset only once it is known to lie
// within the buffer, so a huge length cannot wrap round.
bool MemorySource::read_at(uint64_t offset, void *destination, size_t length) {
  reads++;
  if (length > fail_length_over || offset == fail_at) return false;
  if (offset + length > fail_from && length > 0) return false;
  if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
  std::memcpy(destination, bytes_.data() + offset, length);
  return true;
}

// The CRC covers the first 252 bytes of a slot and sits in the four bytes after them.
void Package::reseal_slot(int i) {
  put32(slot(i) + 252, zj::detail::crc32c(slot(i), 252));
}

// The catalog digest lies at slot offset 120, inside the range the CRC covers, so it must be
// stored before the slot is sealed.
void Package::reseal_catalog() {
  zj::Digest d = zj::Sha256::digest(bytes.data() + catalog_offset, catalog_size);
  for (int i = 0; i < 2; i++) {
    std::memcpy(slot(i) + 120, d.data(), 32);
    reseal_slot(i);
  }
}

// Writes the low n bytes of v, lowest first: v 0x0102 with n 2 stores 02, then 01. n must not
// exceed 8, as the shift has to stay below 64.
void Package::patch_catalog(uint64_t offset, uint64_t v, int n) {
  for (int k = 0; k < n; k++) bytes[catalog_offset + offset + k] = uint8_t(v >> (8 * k));
  reseal_catalog();
}

// Both slots get the same change, each followed by its own CRC. A patch to bytes 252 to 255 does
// not last, because the reseal overwrites them.
void Package::patch_header(uint64_t offset, uint64_t v, int n) {
  for (int i = 0; i < 2; i++) {
    for (int k = 0; k < n; k++) slot(i)[offset + k] = uint8_t(v >> (8 * k));
    reseal_slot(i);
  }
}

// The smallest useful package: one row each of application, program and snapshot, and one tree of
// two files. The 70000-byte file is longer than a 64 KiB chunk, so it takes two blocks, of 65536
// and 4464 bytes.
Builder::Builder() {
  apps.push_back(App{});
  progs.push_back(Prog{});
  snaps.push_back(Snap{});
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7 + 3);
  roots.push_back({FileSpec{"main", {'M', 'Z', 1, 2, 3}}, FileSpec{"data.bin", big}});
}

// Returns the offset of s within the pool. The length is not stored, so the caller must set it in
// the row; equal strings are stored twice.
uint32_t Builder::text(const std::string &s) {
  uint32_t at = uint32_t(pool.size());
  pool += s;
  return at;
}

Package Builder::build() const {
  Package pkg;
  Out a;  // the archive
  // Room for the header slots at 0 and 4096, which are filled at the end.
  a.pad_to(8192);

  // Data region and Manifest rows: each file's chunks of 64 KiB are raw blocks.
  struct FileRow {
    uint64_t size;
    uint32_t first, count;
    zj::Digest digest;
  };
  struct EntryRow {
    uint32_t name_at, name_length, target;
  };
  std::vector<std::pair<uint32_t, uint32_t>> dirs;
  std::vector<EntryRow> entries;
  std::vector<FileRow> files;
  std::vector<uint32_t> refs;
  std::vector<std::array<uint8_t, 24>> blocks;
  std::vector<uint32_t> crcs;
  std::string names;
  std::vector<std::vector<FileSpec>> sorted_roots;
  uint64_t data_end = 8192;
  for (const auto &root : roots) {
    std::vector<FileSpec> sorted = root;
    // Entries go out in name order, and the snapshot identity below walks the same sorted copy.
    std::sort(sorted.begin(), sorted.end(),
              [](const FileSpec &x, const FileSpec &y) { return x.name < y.name; });
    dirs.push_back({uint32_t(entries.size()), uint32_t(sorted.size())});
    for (const FileSpec &f : sorted) {
      FileRow row{f.bytes.size(), uint32_t(refs.size()), 0,
                  zj::Sha256::digest(f.bytes.data(), f.bytes.size())};
      // An empty file never enters the loop: it keeps a count of 0 and adds no block. For the
      // default tree, data.bin fills 8192 to 78192 in two blocks and main follows up to 78197.
      for (uint64_t at = 0; at < f.bytes.size(); at += 65536) {
        uint32_t len = uint32_t(std::min<uint64_t>(65536, f.bytes.size() - at));
        uint64_t off = up(data_end, 16);
        std::memcpy(a.at(off, len), f.bytes.data() + at, len);
        std::array<uint8_t, 24> rec{};
        put64(&rec[0], off);
        // The length is written twice because the block is stored raw. The last field is the index
        // of the block's first checksum, so it must be taken before the loop below adds any.
        put32(&rec[8], len);
        put32(&rec[12], len);
        put32(&rec[20], uint32_t(crcs.size()));
        for (uint32_t s = 0; s < len; s += zj::check_size)
          crcs.push_back(
              zj::detail::crc32c(f.bytes.data() + at + s, std::min(zj::check_size, len - s)));
        refs.push_back(uint32_t(blocks.size()));
        blocks.push_back(rec);
        row.count++;
        data_end = off + len;
      }
      entries.push_back({uint32_t(names.size()), uint32_t(f.name.size()), uint32_t(files.size())});
      names += f.name;
      files.push_back(row);
    }
    sorted_roots.push_back(sorted);
  }
  const bool has_blocks = !blocks.empty();
  // Ends at the last block's final byte, without padding: 78197 - 8192 = 70005 for the default
  // tree.
  pkg.data_size = has_blocks ? data_end - 8192 : 0;

  // Manifest.
  Out m;
  // Reserves the manifest header, whose counts and offsets are known only once the tables are
  // written.
  m.zeros(96);
  uint64_t dir_off = 0, file_off = 0, entry_off = 0, ref_off = 0;
  m.align(8);
  dir_off = m.v.size();
  for (auto [first, count] : dirs) {
    m.u32(first);
    m.u32(count);
    m.u64(0);
  }
  if (!files.empty()) {
    m.align(8);
    file_off = m.v.size();
    for (const FileRow &f : files) {
      m.u64(f.size);
      m.u32(f.first);
      m.u32(f.count);
      m.u8(16);
      m.zeros(3);
      m.raw(f.digest.data(), 32);
      m.zeros(12);
    }
  }
  m.align(8);
  entry_off = entries.empty() ? 0 : m.v.size();
  // Names follow the tables, so each entry first holds its offset within the names and is shifted
  // later, when pool_off is known. In the default package the tables end at 300, pool_off is 304,
  // and "main", after the 8 bytes of "data.bin", moves from 8 to 312.
  std::vector<uint64_t> entry_name_fixups;
  for (const EntryRow &e : entries) {
    entry_name_fixups.push_back(m.v.size());
    m.u64(e.name_at);
    m.u32(e.name_length);
    m.u32(e.target);
    m.u8(2);
    m.zeros(7);
  }
  if (!refs.empty()) {
    m.align(4);
    ref_off = m.v.size();
    for (uint32_t r : refs) m.u32(r);
  }
  m.align(8);
  uint64_t pool_off = m.v.size();
  m.raw(names.data(), names.size());
  for (uint64_t at : entry_name_fixups)
    put64(m.v.data() + at, pool_off + zj::detail::le64(m.v.data() + at));
  // Taken after the last append, so the pointer stays valid while the header is filled.
  uint8_t *mh = m.v.data();
  std::memcpy(mh, "ZJMF", 4);
  put16(mh + 4, 1);
  put16(mh + 6, 96);
  put64(mh + 8, m.v.size());
  put32(mh + 16, uint32_t(dirs.size()));
  put32(mh + 20, uint32_t(files.size()));
  put32(mh + 24, uint32_t(entries.size()));
  put32(mh + 28, uint32_t(refs.size()));
  put64(mh + 32, dir_off);
  put64(mh + 40, file_off);
  put64(mh + 48, entry_off);
  put64(mh + 56, ref_off);
  put64(mh + 64, pool_off);
  put64(mh + 72, names.size());

  // Media region.
  Out md;
  if (!media.empty()) {
    uint32_t n = uint32_t(media.size());
    md.zeros(32 + 64 * n);
    // Payloads start after the 32-byte header and the 64-byte records, each aligned to 16. Four
    // payloads of 3 bytes land at 288, 304, 320 and 336, and the region ends at 339.
    uint64_t cursor = 32 + 64 * n;
    for (uint32_t i = 0; i < n; i++) {
      uint64_t at = up(cursor, 16);
      md.pad_to(at);
      md.raw(media[i].payload.data(), media[i].payload.size());
      // Fetched anew in each round, because appending the payload may have moved the buffer.
      uint8_t *r = md.v.data() + 32 + 64 * i;
      put16(r, media[i].type);
      put64(r + 4, media[i].payload.size());
      put64(r + 12, media[i].payload.size());
      put64(r + 20, at);
      zj::Digest d = zj::Sha256::digest(media[i].payload.data(), media[i].payload.size());
      std::memcpy(r + 28, d.data(), 32);
      cursor = at + media[i].payload.size();
    }
    uint8_t *h = md.v.data();
    std::memcpy(h, "ZJMD", 4);
    put16(h + 4, 1);
    put16(h + 6, 32);
    put64(h + 8, md.v.size());
    put32(h + 16, n);
    put16(h + 20, 64);
    put32(h + 24, 32);
    put32(h + 28, 32 + 64 * n);
  }

  // Catalog.
  Out c;
  c.zeros(128);
  uint64_t table_off[6] = {};
  // Aligns a table to 8 and notes where it starts; an empty table writes nothing and keeps offset
  // 0.
  auto table = [&](int t, size_t count, auto &&emit) {
    if (!count) return;
    c.align(8);
    table_off[t] = c.v.size();
    emit();
  };
  table(0, apps.size(), [&] {
    for (const App &x : apps) {
      c.u64(x.id);
      c.u8(x.platform);
      c.u8(x.flags);
      c.u16(0);
      for (uint32_t f : {x.first_program, x.program_count, x.first_snapshot, x.snapshot_count,
                         x.title_offset, x.title_length, x.publisher_offset, x.publisher_length,
                         x.icon_index, x.first_localized, x.localized_count, x.xmet_index,
                         x.first_opaque, x.opaque_count, x.metadata_snapshot})
        c.u32(f);
      c.zeros(8);
    }
  });
  table(1, progs.size(), [&] {
    for (const Prog &x : progs) {
      c.u64(x.id);
      c.u32(x.application_index);
      c.u8(x.kind);
      c.u8(x.flags);
      c.u16(0);
      c.raw(x.content_id.data(), 16);
      c.u32(x.first_snapshot);
      c.u32(x.snapshot_count);
      c.u32(x.xdsc_index);
      c.zeros(20);
    }
  });
  table(2, snaps.size(), [&] {
    for (size_t si = 0; si < snaps.size(); si++) {
      const Snap &x = snaps[si];
      // A root index beyond the trees gives an empty tree, so such a snapshot can still be built.
      const std::vector<FileSpec> &tree =
          x.root_directory < sorted_roots.size() ? sorted_roots[x.root_directory]
                                                 : std::vector<FileSpec>{};
      uint64_t logical = 0;
      for (const FileSpec &f : tree) logical += f.bytes.size();
      zj::Digest identity = x.identity;
      // An identity set by the test is written as it is; otherwise it is the digest of a canonical
      // record of the snapshot. This path needs at least one application, as apps[0] is the owner
      // when no range holds si. If ranges overlap, the last one wins.
      if (identity == zj::Digest{}) {
        const App *owner = &apps[0];
        for (const App &ap : apps)
          if (si >= ap.first_snapshot && si - ap.first_snapshot < ap.snapshot_count) owner = &ap;
        Out r;
        r.raw("ZJ-SNAPSHOT-ID", 15);
        r.u16(3);
        r.u8(owner->platform);
        r.u64(owner->id);
        // A program index out of range is hashed as all ones.
        r.u64(x.program_index < progs.size() ? progs[x.program_index].id : ~uint64_t(0));
        r.u8(x.type);
        r.u32(x.numeric_version);
        r.raw(x.content_id.data(), 16);
        // One more than the files, for the record of kind 1 that goes ahead of them.
        r.u32(uint32_t(1 + tree.size()));
        r.u8(1);
        r.u32(0);
        for (const FileSpec &f : tree) {
          r.u8(2);
          r.u32(uint32_t(f.name.size()));
          r.raw(f.name.data(), f.name.size());
          r.u64(f.bytes.size());
          zj::Digest d = zj::Sha256::digest(f.bytes.data(), f.bytes.size());
          r.raw(d.data(), 32);
        }
        identity = zj::Sha256::digest(r.v.data(), r.v.size());
      }
      c.u32(x.program_index);
      c.u8(x.type);
      c.u8(x.flags);
      c.u16(0);
      c.u32(x.numeric_version);
      c.u32(x.root_directory);
      // All ones asks for the sum of the tree's file sizes; any other value is written unchanged.
      c.u64(x.logical_size == ~uint64_t(0) ? logical : x.logical_size);
      c.u32(x.display_version_offset);
      c.u32(x.display_version_length);
      c.raw(x.content_id.data(), 16);
      c.u32(x.first_dependency);
      c.u32(x.dependency_count);
      c.raw(identity.data(), 32);
      c.raw(x.build_id.data(), 32);
    }
  });
  table(3, locs.size(), [&] {
    for (const Loc &x : locs)
      for (uint32_t f : {x.language_offset, x.language_length, x.title_offset, x.title_length,
                         x.icon_index, 0u})
        c.u32(f);
  });
  table(4, deps.size(), [&] {
    for (const Dep &x : deps) {
      c.u8(x.kind);
      c.u8(x.flags);
      c.u16(0);
      c.raw(x.id.data(), 16);
      c.raw(x.target.data(), 32);
      c.u32(0);
    }
  });
  // Payloads come after the strings, so each descriptor's position is kept and its offset field,
  // 16 bytes in, is filled later.
  std::vector<uint64_t> ext_desc;
  table(5, exts.size(), [&] {
    for (const Ext &x : exts) {
      ext_desc.push_back(c.v.size());
      c.u32(x.type);
      c.u32(x.required);
      c.u16(x.scope);
      c.u16(0);
      c.u32(x.target);
      c.u64(0);
      c.u64(x.payload.size());
    }
  });
  c.align(8);
  // String offsets in the rows stay relative to this point, unlike the manifest's entry names,
  // which are shifted.
  uint64_t string_off = c.v.size();
  c.raw(pool.data(), pool.size());
  for (size_t i = 0; i < exts.size(); i++) {
    c.align(8);
    put64(c.v.data() + ext_desc[i] + 16, c.v.size());
    c.raw(exts[i].payload.data(), exts[i].payload.size());
  }
  c.pad_to(128);
  // The trailing zeros count in the catalog's size and digest.
  c.zeros(catalog_trailing);
  uint8_t *ch = c.v.data();
  std::memcpy(ch, "ZJCT", 4);
  put16(ch + 4, 1);
  put16(ch + 6, 128);
  put64(ch + 8, c.v.size());
  size_t counts[6] = {apps.size(), progs.size(), snaps.size(), locs.size(), deps.size(),
                      exts.size()};
  for (int t = 0; t < 6; t++) {
    put32(ch + 20 + 4 * t, uint32_t(counts[t]));
    put64(ch + 48 + 8 * t, table_off[t]);
  }
  put64(ch + 96, string_off);
  put64(ch + 104, pool.size());

  // The tail.
  uint64_t cursor = has_blocks ? up(8192 + pkg.data_size, 16) : 8192;
  // Puts a region at the next multiple of 16 and moves the cursor to its end, so the order of the
  // calls is the order in the file. An empty region still gets an offset. Offsets are recorded,
  // not pointers, because the archive may move as it grows.
  auto place = [&](const std::vector<uint8_t> &v, uint64_t *off) {
    *off = up(cursor, 16);
    if (!v.empty()) std::memcpy(a.at(*off, v.size()), v.data(), v.size());
    cursor = *off + v.size();
  };
  if (!media.empty()) {
    place(md.v, &pkg.media_offset);
    pkg.media_size = md.v.size();
  }
  place(c.v, &pkg.catalog_offset);
  pkg.catalog_size = c.v.size();
  place(m.v, &pkg.manifest_offset);
  pkg.manifest_size = m.v.size();
  std::vector<uint8_t> index, integrity;
  for (const auto &b : blocks) index.insert(index.end(), b.begin(), b.end());
  for (uint32_t crc : crcs) {
    uint8_t w[4];
    put32(w, crc);
    integrity.insert(integrity.end(), w, w + 4);
  }
  if (has_blocks) {
    place(index, &pkg.index_offset);
    place(integrity, &pkg.integrity_offset);
    pkg.integrity_size = integrity.size();
  }
  a.pad_to(cursor);

  uint8_t h[256] = {};
  std::memcpy(h, "ZJAR", 4);
  put16(h + 4, 0);
  put16(h + 6, minor);
  put32(h + 8, 256);
  put16(h + 12, 1);
  put64(h + 16, cursor);
  put64(h + 24, pkg.catalog_offset);
  put64(h + 32, pkg.catalog_size);
  put64(h + 40, pkg.media_offset);
  put64(h + 48, pkg.media_size);
  put64(h + 56, has_blocks ? 8192 : 0);
  put64(h + 64, pkg.data_size);
  put64(h + 72, pkg.manifest_offset);
  put64(h + 80, pkg.manifest_size);
  put64(h + 88, pkg.index_offset);
  // A count of blocks, where the neighbouring size fields hold bytes.
  put64(h + 96, blocks.size());
  put64(h + 104, pkg.integrity_offset);
  put64(h + 112, pkg.integrity_size);
  zj::Digest d = zj::Sha256::digest(c.v.data(), c.v.size());
  std::memcpy(h + 120, d.data(), 32);
  d = zj::Sha256::digest(m.v.data(), m.v.size());
  std::memcpy(h + 152, d.data(), 32);
  // One digest covers the index and then the integrity bytes; without blocks it is the digest of
  // empty input.
  zj::Sha256 ix;
  ix.update(index.data(), index.size());
  ix.update(integrity.data(), integrity.size());
  d = ix.finish();
  std::memcpy(h + 184, d.data(), 32);
  put64(h + 216, generation);
  put32(h + 224, zj::check_size);
  // Must follow all other header fields, since it covers them; the finished header is then copied
  // to both slots.
  put32(h + 252, zj::detail::crc32c(h, 252));
  std::memcpy(a.v.data(), h, 256);
  std::memcpy(a.v.data() + 4096, h, 256);
  pkg.bytes = std::move(a.v);
  return pkg;
}

namespace {
Ext ext_of(uint32_t type, uint32_t required, const Bytes &payload) {
  return Ext{type, required, 1, 0, payload.v};
}

}  // namespace

// Extends the default package so that every catalog table and the media region have rows. The rows
// are linked by hand-written indexes, so the order of the push_back calls matters: the first
// application covers snapshots 0 and 1, and the second starts at 2.
Builder Builder::rich() {
  Builder b;
  b.apps[0].title_offset = b.text("Game");
  b.apps[0].title_length = 4;
  b.apps[0].metadata_snapshot = 0;
  b.apps[0].program_count = 2;
  b.apps[0].snapshot_count = 2;
  Prog p;
  p.id = 0x0100000000002000;
  p.first_snapshot = 1;
  b.progs.push_back(p);
  Snap s;
  s.program_index = 1;
  b.snaps.push_back(s);
  for (uint16_t t : {1, 3, 4, 5}) b.media.push_back(MediaRecord{t, {uint8_t(t), 2, 3}});
  b.apps[0].icon_index = 0;
  b.apps[0].first_opaque = 3;
  b.apps[0].opaque_count = 1;
  for (const char *tag : {"de", "en-us"}) {
    Loc l;
    // The pool already holds "Game", so "de" starts at 4 and "en-us" at 6.
    l.language_offset = b.text(tag);
    l.language_length = uint32_t(strlen(tag));
    l.icon_index = 0;
    b.locs.push_back(l);
  }
  b.apps[0].localized_count = 2;
  App dlc;
  dlc.id = 0x0100000000009000;
  dlc.flags = 2;
  dlc.first_program = zjtest::kNone;
  dlc.program_count = 0;
  dlc.first_snapshot = 2;
  dlc.first_localized = 2;
  b.apps.push_back(dlc);
  Snap d;
  d.program_index = zjtest::kNone;
  d.type = 2;
  d.flags = 2;
  d.content_id[0] = 9;
  b.snaps.push_back(d);
  b.minor = 3;
  b.exts.push_back(ext_of(0x10001, 0, Bytes().u32(0x50000)));
  // A count, then tags with a length byte before each; the next payload has a count and fixed
  // two-letter codes instead.
  b.exts.push_back(ext_of(0x10002, 0, Bytes().u16(2).u8(2).raw("de").u8(2).raw("en")));
  b.exts.push_back(ext_of(0x10003, 0, Bytes().u16(2).raw("JPUS")));
  Bytes history;
  // These fields take 4 + 2 + 2 + 4 * 4 = 24 bytes, the value written in the third one. The twelve
  // u32 values after them bring the payload to 72 bytes.
  history.raw("ZJSM").u16(1).u16(24).u32(1).u32(0).u32(0).u32(0);
  for (uint32_t v : {1u, zjtest::kNone, 0u, zjtest::kNone, 0u, 0u, 2u, 0u, 0u, 0u, 0u, 0u})
    history.u32(v);
  b.exts.push_back(ext_of(0x10004, 1, history));
  Bytes native;
  native.raw("ZJNM").u16(1).u16(16).u32(1).u32(0).u32(1).u32(1).u32(0).u32(0);
  b.exts.push_back(ext_of(0x10005, 1, native));
  b.exts.push_back(ext_of(0x10008, 1, Bytes().raw("ZJSR").u16(1).u16(16).u32(1).u32(0).u32(1).u32(0)));
  // Written out in full because ext_of fixes the two fields after required at 1 and 0.
  b.exts.push_back(Ext{0x20000, 0, 0, zjtest::kNone, {1, 2, 3}});
  return b;
}


}  // namespace zjtest
