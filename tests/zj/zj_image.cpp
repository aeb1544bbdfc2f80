/*
 * Collects directories, files and blocks in plain vectors and serializes them into one byte buffer
 * of Data, Manifest, block table and checksum table. Entries, file references and snapshot roots
 * name their targets by the index that add_dir(), add_file() and add_block() return. A test links
 * its tree, calls sort() if the names may be out of order, and then finish(), which lays out the
 * bytes, records their places in `at`, fills snapshot identities and ends with rehash(). After
 * that put() and get() work on single fields, and mount_header() copies the recorded layout for
 * the reader.
 */
#include "tests/zj/zj_image.h"

#include <zstd.h>

#include <algorithm>
#include <utility>

#include "core/base/sha256.h"

namespace zjt {

namespace {

// Rounds up by integer division, so `a` may be any nonzero number. up(8193, 16) is 8208 / 16 * 16
// = 8208, and a multiple of `a` stays as it is.
uint64_t up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

uint32_t crc32c(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
  }
  return ~c;
}

// Fields may be wider than 8 bytes, like the 12 zero bytes that end a file record. The test on i
// avoids a shift by 64 or more, which is undefined.
void le(Bytes &b, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
}

// One linked entry as the identity sees it. Directories carry size 0 and a zero digest.
struct Node {
  std::string path;
  uint8_t kind;
  uint64_t size;
  Digest digest;
};

// Every node of the tree with its full path; a bounded walk so that a test's cyclic tree ends.
void walk(const Image &im, uint32_t dir, const std::string &prefix, int depth,
          std::vector<Node> &out) {
  if (depth > 400 || out.size() > 2000000) return;
  for (const Ent &e : im.dirs[dir]) {
    std::string p = prefix.empty() ? e.name : prefix + "/" + e.name;
    // An entry with another kind or a target out of range is skipped, so it adds nothing to the
    // size or the identity.
    if (e.kind == 1 && e.target < im.dirs.size()) {
      out.push_back({p, 1, 0, {}});
      walk(im, e.target, p, depth + 1, out);
    } else if (e.kind == 2 && e.target < im.files.size()) {
      out.push_back({p, 2, im.files[e.target].size, im.files[e.target].digest});
    }
  }
}

}  // namespace

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // Adding 1 turns seed 0 into state 1; from state 0 the shifts below would yield zeros forever.
  // The result depends on nothing but seed and position, so tests recompute the expected bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = uint8_t(x);
  }
  return b;
}

Bytes zstd_compress(const Bytes &b) {
  Bytes out(ZSTD_compressBound(b.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), b.data(), b.size(), 3);
  // A compression error yields an empty vector, not an exception.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

uint32_t Image::add_dir() {
  dirs.emplace_back();
  return uint32_t(dirs.size() - 1);
}

// Codec 1 compresses; any other value is recorded as given with the bytes stored unchanged. Equal
// contents are not merged.
uint32_t Image::add_block(const Bytes &logical, uint8_t codec) {
  Blk b;
  b.codec = codec;
  b.logical = logical;
  b.stored = codec == 1 ? zstd_compress(logical) : logical;
  blocks.push_back(std::move(b));
  return uint32_t(blocks.size() - 1);
}

uint32_t Image::add_file(const Bytes &content, uint8_t chunk_log2, uint8_t codec) {
  Fil f;
  f.size = content.size();
  f.chunk_log2 = chunk_log2;
  static const uint8_t nothing = 0;  // the hash is given no null pointer, even for no bytes
  sha256(content.empty() ? &nothing : content.data(), content.size(), f.digest.data());
  size_t chunk = size_t(1) << chunk_log2;
  // With chunk_log2 16, 65537 bytes become blocks of 65536 and 1. Empty content makes no block and
  // no reference.
  for (size_t at = 0; at < content.size(); at += chunk) {
    size_t n = std::min(chunk, content.size() - at);
    f.refs.push_back(add_block(Bytes(content.begin() + at, content.begin() + at + n), codec));
  }
  files.push_back(std::move(f));
  return uint32_t(files.size() - 1);
}

// Nothing is checked here, so a test can link duplicate or unsorted names on purpose.
void Image::link(uint32_t dir, const std::string &name, uint8_t kind, uint32_t target) {
  dirs[dir].push_back({name, kind, target});
}

void Image::sort() {
  for (auto &d : dirs)
    std::sort(d.begin(), d.end(), [](const Ent &a, const Ent &b) { return a.name < b.name; });
}

void Image::put(uint64_t a, uint64_t v, int n) {
  for (int i = 0; i < n; i++) bytes[a + i] = uint8_t(v >> (8 * i));
}

uint64_t Image::get(uint64_t a, int n) const {
  uint64_t v = 0;
  // The byte is widened before the shift, since it would otherwise be an int and shifts of 32 or
  // more would be undefined.
  for (int i = 0; i < n; i++) v |= uint64_t(bytes[a + i]) << (8 * i);
  return v;
}

// A file linked under two names counts twice, because the walk yields one node per entry.
uint64_t Image::logical_size_of(const Snap &s) const {
  std::vector<Node> nodes;
  walk(*this, s.root, "", 0, nodes);
  uint64_t sum = 0;
  for (const Node &n : nodes) sum += n.size;
  return sum;
}

Digest Image::identity_of(const Snap &s) const {
  std::vector<Node> nodes;
  walk(*this, s.root, "", 0, nodes);
  // Compares whole paths, not components: "a-x" comes before "a/x" because '-' is 0x2D and '/' is
  // 0x2F.
  std::sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.path < b.path; });
  Bytes rec;
  const char tag[] = "ZJ-SNAPSHOT-ID";
  rec.insert(rec.end(), tag, tag + 15);  // with its terminating zero
  le(rec, 3, 2);
  le(rec, s.platform, 1);
  le(rec, s.app_id, 8);
  le(rec, s.program_id, 8);
  le(rec, s.type, 1);
  le(rec, s.numeric_version, 4);
  rec.insert(rec.end(), s.content_id.begin(), s.content_id.end());
  // The walk does not emit the root itself, hence the extra one.
  le(rec, nodes.size() + 1, 4);
  le(rec, 1, 1);  // the root: a directory with an empty path
  le(rec, 0, 4);
  for (const Node &n : nodes) {
    le(rec, n.kind, 1);
    le(rec, n.path.size(), 4);
    rec.insert(rec.end(), n.path.begin(), n.path.end());
    if (n.kind == 2) {
      le(rec, n.size, 8);
      rec.insert(rec.end(), n.digest.begin(), n.digest.end());
    }
  }
  Digest d;
  sha256(rec.data(), rec.size(), d.data());
  return d;
}

void Image::finish() {
  // Starting from a fresh buffer and Layout lets finish() run again after the tree changed. The
  // first 8192 bytes stay zero.
  bytes.assign(8192, 0);
  at = Layout{};
  // Data region.
  std::vector<uint64_t> offs;
  uint64_t cursor = 8192;
  for (const Blk &b : blocks) {
    // A 3-byte block at 73728 ends at 73731, so the next one starts at 73744 after zero padding.
    // The cursor keeps the unpadded end, which makes data_size stop at the last stored byte.
    uint64_t o = up(cursor, 16);
    bytes.resize(o, 0);
    offs.push_back(o);
    bytes.insert(bytes.end(), b.stored.begin(), b.stored.end());
    cursor = o + b.stored.size();
  }
  at.block_count = blocks.size();
  if (!blocks.empty()) {
    at.data_offset = 8192;
    at.data_size = cursor - 8192;
  }
  // Manifest.
  Bytes m(96, 0);
  uint32_t entry_count = 0, ref_count = 0;
  for (auto &d : dirs) entry_count += uint32_t(d.size());
  for (auto &f : files) ref_count += uint32_t(f.refs.size());
  auto align = [&](uint64_t a) { m.resize(up(m.size(), a), 0); };
  if (!dirs.empty()) {
    align(8);
    at.dir_table = m.size();
    uint32_t first = 0;
    for (auto &d : dirs) {
      le(m, first, 4);
      le(m, d.size(), 4);
      le(m, 0, 8);
      first += uint32_t(d.size());
    }
  }
  if (!files.empty()) {
    align(8);
    at.file_table = m.size();
    uint32_t first = 0;
    // A record takes 64 bytes, and `first` is the running sum of references, so the files' ranges
    // follow one another without gaps.
    for (auto &f : files) {
      le(m, f.size, 8);
      le(m, first, 4);
      le(m, f.refs.size(), 4);
      le(m, f.chunk_log2, 1);
      le(m, 0, 3);
      m.insert(m.end(), f.digest.begin(), f.digest.end());
      le(m, 0, 12);
      first += uint32_t(f.refs.size());
    }
  }
  // Names go to the pool; their offsets are known once the tables before it are laid out.
  uint64_t entries_at = 0;
  // A table without records keeps offset 0.
  if (entry_count) {
    align(8);
    entries_at = at.entry_table = m.size();
    m.resize(m.size() + 24 * uint64_t(entry_count), 0);
  }
  if (ref_count) {
    align(4);
    at.ref_table = m.size();
    for (auto &f : files)
      for (uint32_t r : f.refs) le(m, r, 4);
  }
  align(8);
  at.pool = m.size();
  uint64_t e = entries_at;
  for (auto &d : dirs)
    for (const Ent &en : d) {
      Bytes rec;
      // The name is appended right after this record is copied, so the current end of m is its
      // offset, counted from the start of the Manifest.
      le(rec, m.size(), 8);
      le(rec, en.name.size(), 4);
      le(rec, en.target, 4);
      le(rec, en.kind, 1);
      le(rec, 0, 7);
      std::copy(rec.begin(), rec.end(), m.begin() + e);
      e += 24;
      m.insert(m.end(), en.name.begin(), en.name.end());
    }
  at.pool_size = m.size() - at.pool;
  // Header.
  Bytes h;
  h.insert(h.end(), {'Z', 'J', 'M', 'F'});
  le(h, 1, 2);
  le(h, 96, 2);
  le(h, m.size(), 8);
  le(h, dirs.size(), 4);
  le(h, files.size(), 4);
  le(h, entry_count, 4);
  le(h, ref_count, 4);
  le(h, at.dir_table, 8);
  le(h, at.file_table, 8);
  le(h, at.entry_table, 8);
  le(h, at.ref_table, 8);
  le(h, at.pool, 8);
  le(h, at.pool_size, 8);
  // The fields fill 80 of the 96 bytes reserved at the start; the other 16 stay zero. This comes
  // last because the header holds the final size and offsets.
  std::copy(h.begin(), h.end(), m.begin());

  at.manifest_offset = up(blocks.empty() ? 8192 : cursor, 16);
  bytes.resize(at.manifest_offset, 0);
  bytes.insert(bytes.end(), m.begin(), m.end());
  at.manifest_size = m.size();
  uint64_t end = bytes.size();
  if (!blocks.empty()) {
    at.index_offset = up(end, 16);
    bytes.resize(at.index_offset, 0);
    Bytes crcs;
    uint32_t slice = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
      const Blk &b = blocks[i];
      le(bytes, offs[i], 8);
      le(bytes, b.stored.size(), 4);
      le(bytes, b.logical.size(), 4);
      le(bytes, b.codec, 1);
      le(bytes, 0, 3);
      // Number of 16 KiB slices in the blocks before this one. After a first block of 65536 bytes
      // it is 4. The checksums cover logical bytes, not stored ones.
      le(bytes, slice, 4);
      for (size_t s = 0; s < b.logical.size(); s += 16384) {
        le(crcs, crc32c(b.logical.data() + s, std::min<size_t>(16384, b.logical.size() - s)), 4);
        slice++;
      }
    }
    at.integrity_offset = up(bytes.size(), 16);
    bytes.resize(at.integrity_offset, 0);
    bytes.insert(bytes.end(), crcs.begin(), crcs.end());
    at.integrity_size = crcs.size();
  }
  at.archive_size = bytes.size();
  for (Snap &s : snaps) {
    bool zero = std::all_of(s.identity.begin(), s.identity.end(), [](uint8_t v) { return v == 0; });
    // A snapshot that already has an identity keeps both it and its logical size.
    if (zero) {
      s.identity = identity_of(s);
      s.logical_size = logical_size_of(s);
    }
  }
  rehash();
}

void Image::rehash() {
  sha256(bytes.data() + at.manifest_offset, at.manifest_size, at.manifest_digest.data());
  Sha256 s;
  sha256_init(&s);
  // The padding between the two tables is not hashed. Without blocks the digest is that of no
  // bytes.
  if (at.block_count) {
    sha256_update(&s, bytes.data() + at.index_offset, at.block_count * 24);
    sha256_update(&s, bytes.data() + at.integrity_offset, at.integrity_size);
  }
  sha256_final(&s, at.index_digest.data());
}

zj::detail::MountAccess::Header mount_header(const Image &im) {
  zj::detail::MountAccess::Header h;
  h.archive_size = im.at.archive_size;
  h.data_offset = im.at.data_offset;
  h.data_size = im.at.data_size;
  h.manifest_offset = im.at.manifest_offset;
  h.manifest_size = im.at.manifest_size;
  h.index_offset = im.at.index_offset;
  h.block_count = im.at.block_count;
  h.integrity_offset = im.at.integrity_offset;
  h.integrity_size = im.at.integrity_size;
  h.index_digest = im.at.index_digest;
  h.manifest_digest = im.at.manifest_digest;
  return h;
}

}  // namespace zjt
