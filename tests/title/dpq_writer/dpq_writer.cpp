/*
 * Builds a DPQ package in memory: a 16-byte header, the stored file bytes, zeros up to a multiple
 * of 16, then the table of contents. The paths first become a directory tree, whose final size
 * fixes both the child values and the place of every table. Names gather in a pool while the
 * records are filled, so the pool goes on last. read_folders makes the input for build from
 * folders on disk.
 */
#include "tests/title/dpq_writer/dpq_writer.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dpqw {

namespace {

// A directory while the tree is built. sub finds a folder already met; files waits apart from kids
// until the directory count is known.
struct Dir {
  std::string name;
  std::vector<uint32_t> kids;  // child-list values: directory index, or nd + file index
  std::map<std::string, uint32_t> sub;
  std::vector<uint32_t> files;
};

// Writes in place and in host byte order; the caller must have sized b to hold the field.
void put32(std::vector<uint8_t> &b, uint64_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t> &b, uint64_t at, uint64_t v) { memcpy(&b[at], &v, 8); }

}  // namespace

std::string zstd_frame(const std::string &bytes, int level) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  // A failed compression gives an empty string, which no real frame is.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::string zstd_frame_unsized(const std::string &bytes) {
  std::string out(ZSTD_compressBound(bytes.size()) + 64, '\0');
  ZSTD_CCtx *c = ZSTD_createCCtx();
  // With all input given in one ending call zstd knows the size and would declare it, so the flag
  // has to be cleared.
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  size_t r = ZSTD_compressStream2(c, &ob, &in, ZSTD_e_end);
  ZSTD_freeCCtx(c);
  // 0 means the frame was ended and flushed completely; an error or leftover output gives an empty
  // string.
  out.resize(r == 0 ? ob.pos : 0);
  return out;
}

std::vector<uint8_t> build(const std::vector<File> &files, const Options &opt, Layout *layout) {
  // Directories: two roots, then every folder the paths name, in the order first met.
  std::vector<Dir> dirs(2);
  dirs[0].name = "exefs";
  dirs[1].name = "romfs";
  std::map<std::string, uint32_t> dir_index{{"exefs", 0}, {"romfs", 1}};
  for (uint32_t fi = 0; fi < files.size(); ++fi) {
    const File &f = files[fi];
    uint32_t d = (uint32_t)f.part;
    std::string at = dirs[d].name;
    size_t start = 0;
    // Each component before a '/' is a folder: "a/b/c.bin" in part 1 walks romfs, romfs/a,
    // romfs/a/b, and the file lands in the last.
    for (;;) {
      size_t slash = f.path.find('/', start);
      if (slash == std::string::npos) break;
      std::string comp = f.path.substr(start, slash - start);
      at += "/" + comp;
      auto it = dirs[d].sub.find(comp);
      if (it == dirs[d].sub.end()) {
        // Directories are held by index, not reference, since push_back may move them all.
        uint32_t nd = (uint32_t)dirs.size();
        dirs[d].sub[comp] = nd;
        dirs.push_back(Dir{comp, {}, {}, {}});
        dirs[d].kids.push_back(nd);
        dir_index[at] = nd;
        d = nd;
      } else {
        d = it->second;
      }
      start = slash + 1;
    }
    dirs[d].files.push_back(fi);
  }
  // Only now is nd final. With three directories, file 0 becomes child value 3, and each directory
  // lists its folders before its files.
  const uint64_t nd = dirs.size(), nf = files.size();
  for (Dir &d : dirs) {
    for (uint32_t fi : d.files) d.kids.push_back((uint32_t)(nd + fi));
  }

  // Stored bytes right after a 16-byte header.
  std::vector<uint8_t> out(16, 0);
  memcpy(out.data(), "DPQ\x01", 4);
  std::vector<uint64_t> off(nf);
  std::vector<std::string> stored(nf);
  for (uint64_t i = 0; i < nf; ++i) {
    const File &f = files[i];
    stored[i] = f.codec == ZSTD ? (f.keep_stored ? f.stored : zstd_frame(f.bytes)) : f.bytes;
    off[i] = out.size();
    out.insert(out.end(), stored[i].begin(), stored[i].end());
  }
  while (out.size() % 16) out.push_back(0);

  // The table of contents.
  const uint32_t nt = opt.extra_titles + 1;
  const uint64_t toc = out.size();
  // Offsets from the start of the table. One title, three directories and one file give 48, 112,
  // 184 and 264; two children then put the pool at 272.
  const uint64_t titles = 48, dir_at = titles + 64ull * nt, file_at = dir_at + 24 * nd, child_at = file_at + 80 * nf;
  uint64_t nchild = 0;
  for (const Dir &d : dirs) nchild += d.kids.size();
  const uint64_t pool_at = child_at + 4 * nchild;
  std::string pool;
  // Returns the name's offset in the pool. Names have no terminator, so each record also stores
  // the length.
  auto name = [&](const std::string &s) {
    uint32_t at = (uint32_t)pool.size();
    pool += s;
    return at;
  };
  std::vector<uint8_t> t(pool_at, 0);
  memcpy(t.data(), "TOC\x01", 4);
  put32(t, 4, nt);
  put64(t, 8, nd);
  put64(t, 16, nf);
  put64(t, 24, pool_at);
  for (uint32_t i = 0; i < nt; ++i) {
    uint64_t r = titles + 64ull * i;
    // Only the last title record is real: its two indices are the root directories, exefs 0 and
    // romfs 1.
    bool used = i + 1 == nt;
    put64(t, r, used ? opt.title : 0xDEADull);
    put32(t, r + 12, used ? 0 : 0xFFFFFFFFu);
    put32(t, r + 16, used ? 1 : 0xFFFFFFFFu);
    put32(t, r + 20, used ? opt.version : 0);
  }
  uint64_t child = 0;
  for (uint64_t i = 0; i < nd; ++i) {
    uint64_t r = dir_at + 24 * i;
    put32(t, r, name(dirs[i].name));
    put32(t, r + 4, (uint32_t)dirs[i].name.size());
    // A directory's children are one contiguous run, from this index in the shared child list.
    put32(t, r + 8, (uint32_t)child);
    put32(t, r + 12, (uint32_t)dirs[i].kids.size());
    for (uint32_t k : dirs[i].kids) put32(t, child_at + 4 * child++, k);
  }
  for (uint64_t i = 0; i < nf; ++i) {
    uint64_t r = file_at + 80 * i;
    const std::string &p = files[i].path;
    size_t slash = p.rfind('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    put32(t, r, name(base));
    put32(t, r + 4, (uint32_t)base.size());
    // The unpacked size, taken from bytes even when the stored frame was supplied and disagrees.
    put64(t, r + 8, files[i].bytes.size());
    put64(t, r + 16, off[i]);
    put64(t, r + 24, stored[i].size());
    t[r + 64] = (uint8_t)files[i].codec;
  }
  // Must follow both record loops, as name() grows the pool in them.
  put64(t, 32, pool.size());
  t.insert(t.end(), pool.begin(), pool.end());
  put32(out, 8, (uint32_t)toc);
  out.insert(out.end(), t.begin(), t.end());

  if (layout) {
    // The table's own offsets are relative; adding toc makes them file offsets.
    layout->toc = toc;
    layout->nt = nt;
    layout->nd = nd;
    layout->nf = nf;
    layout->titles = toc + titles;
    layout->dirs = toc + dir_at;
    layout->files = toc + file_at;
    layout->children = toc + child_at;
    layout->pool = toc + pool_at;
    layout->dir = dir_index;
    layout->file.clear();
    for (uint32_t i = 0; i < nf; ++i) layout->file.push_back(i);
  }
  return out;
}

namespace {

bool read_part(const std::string &dir, const std::vector<std::string> &zstd_match, int part, std::vector<File> *files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) paths.push_back(fs::relative(it->path(), dir, ec).generic_string());
  }
  // A failed step also ends the loop, so the error is checked here.
  if (ec) return false;
  // Directory iteration has no fixed order; sorting makes the package repeatable.
  std::sort(paths.begin(), paths.end());
  for (const std::string &p : paths) {
    std::ifstream in(dir + "/" + p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // An empty file sets the fail bit on ss, not on in, so it still passes.
    if (!in) return false;
    File f{part, p, ss.str()};
    for (const std::string &m : zstd_match) {
      if (p.find(m) != std::string::npos) f.codec = ZSTD;
    }
    files->push_back(f);
  }
  return true;
}

}  // namespace

bool read_folders(const std::string &exefs, const std::string &romfs, const std::vector<std::string> &zstd_match,
                  std::vector<File> *files) {
  // exefs files come first; if romfs then fails, they stay in files.
  if (!exefs.empty() && !read_part(exefs, zstd_match, 0, files)) return false;
  if (!romfs.empty() && !read_part(romfs, zstd_match, 1, files)) return false;
  return true;
}

}  // namespace dpqw
