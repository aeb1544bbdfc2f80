/*
 * Builds a test title's game data as byte images in memory, then writes them out as a game folder.
 * The formats nest: key-value trees become binary documents, documents go into a named-file
 * archive, and the archive is packed as a zstd frame before it joins the plain files. Contents
 * come from fixed texts and arithmetic, so a rebuild needs no input data. The manifests hash the
 * same in-memory bytes that are written to disk, which ties each replacement to the original it
 * stands for.
 */
#include "tests/title/romfs/romfs_writer.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/base/sha256.h"

namespace romfsw {

// The spelling is data: the archive stores this text and its hash, so changing one letter makes
// another entry.
const char kPdocName[] =
    "Pdoc/GamePerformanceGraphicsConfigGParam/30_Extendted.game__GamePerformanceGraphicsConfigGParam.bpdoc";
const char kArchiveName[] = "System/PdocArchive/general_format.Product_100.vbdl.zs";

namespace {

// Copies in host byte order, so the images are little-endian only on a little-endian host. The
// target bytes must already exist; b is not grown here.
void put32(Bytes &b, size_t at, u32 v) { memcpy(b.data() + at, &v, 4); }
void put16(Bytes &b, size_t at, u16 v) { memcpy(b.data() + at, &v, 2); }
// Pads with zeros to the next multiple of a: size 13 with a = 4 becomes 16, and 16 stays 16.
void align(Bytes &b, size_t a) { b.resize((b.size() + a - 1) / a * a); }

// Gathers the keys of all depths, a repeated key once. The zeros are placeholders: an index
// depends on the full sorted set, so yb_doc numbers them afterwards.
void collect_keys(const std::vector<YbEntry> &es, std::map<std::string, u32> &keys) {
  for (const YbEntry &e : es) {
    keys[e.key] = 0;
    collect_keys(e.dict, keys);
  }
}

// Writes a dictionary at the end of b and the ones below it after it; its offset.
u32 write_dict(Bytes &b, const std::vector<YbEntry> &es, const std::map<std::string, u32> &keys) {
  align(b, 4);
  u32 at = (u32)b.size();
  // The whole entry table is reserved before any child is written, so children land behind it.
  // Three entries take 4 + 24 bytes.
  b.resize(at + 4 + 8 * es.size());
  put32(b, at, YB_DICT | (u32)es.size() << 8);
  for (size_t j = 0; j < es.size(); ++j) {
    const YbEntry &e = es[j];
    // Key index in the low 24 bits, type in the top byte; the dictionary's own header has its type
    // in the low byte instead.
    put32(b, at + 4 + 8 * j, keys.at(e.key) | (u32)e.type << 24);
    u32 v = e.value;
    // The recursion may reallocate b, so this function holds on to offsets and not to pointers
    // into it.
    if (e.type == YB_DICT) v = write_dict(b, e.dict, keys);
    put32(b, at + 8 + 8 * j, v);
  }
  return at;
}

// Wraps modulo 2^32. "ab" gives 97 * 101 + 98 = 9895. The unsigned char keeps UTF-8 bytes above
// 0x7F from being added as negative numbers.
u32 name_hash(const std::string &s) {
  u32 h = 0;
  for (unsigned char c : s) h = h * 101 + c;
  return h;
}

// Repeatable filler. The i / 4093 term shifts the sequence now and then, which would otherwise
// repeat every 256 bytes. Seed 7 starts 119, 250, 125.
Bytes pattern(size_t n, u32 seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (u8)((i * 131 + i / 4093 + seed * 17) & 0xFF);
  return b;
}

}  // namespace

YbEntry yb_int(const std::string &key, i32 v) { return {key, YB_INT, (u32)v, {}}; }
YbEntry yb_uint(const std::string &key, u32 v) { return {key, YB_UINT, v, {}}; }
YbEntry yb_float(const std::string &key, float v) {
  u32 bits;
  memcpy(&bits, &v, 4);
  return {key, YB_FLOAT, bits, {}};
}
// The value 0 is not written: write_dict puts the child's offset in its place.
YbEntry yb_dict(const std::string &key, std::vector<YbEntry> entries) { return {key, YB_DICT, 0, std::move(entries)}; }

Bytes yb_doc(const std::vector<YbEntry> &root) {
  std::map<std::string, u32> keys;
  collect_keys(root, keys);
  u32 i = 0;
  // The map iterates in sorted order, so indices follow the byte order of the keys.
  for (auto &k : keys) k.second = i++;
  Bytes b(16);
  b[0] = 'Y';
  b[1] = 'B';
  put16(b, 2, 3);
  // Key table: a type byte and the count, one offset per key, then the texts.
  u32 kt = (u32)b.size();
  b.resize(kt + 4 + 4 * keys.size());
  put32(b, kt, 0xC2 | (u32)keys.size() << 8);
  for (auto &k : keys) {
    // Offsets count from the table's start, not the document's. With two keys the first text is at
    // 12; if it is "ab", the second is at 15.
    put32(b, kt + 4 + 4 * k.second, (u32)(b.size() - kt));
    b.insert(b.end(), k.first.begin(), k.first.end());
    b.push_back(0);
  }
  put32(b, 4, kt);
  u32 rootat = write_dict(b, root, keys);
  put32(b, 12, rootat);
  align(b, 4);
  return b;
}

u32 yb_key_table(const Bytes &doc) {
  u32 v;
  memcpy(&v, doc.data() + 4, 4);
  return v;
}

u32 yb_root(const Bytes &doc) {
  u32 v;
  memcpy(&v, doc.data() + 12, 4);
  return v;
}

Bytes vbdl_archive(const std::vector<std::pair<std::string, Bytes>> &files) {
  const u16 h = 0x20;
  size_t n = files.size();
  // Header, 12 bytes before the nodes, 16 per node, 8 before the names: three files give 32 + 20 +
  // 48 = 100.
  Bytes b(h + 20 + 16 * n);
  memcpy(b.data(), "VBDL", 4);
  put16(b, 4, h);
  put16(b, 6, 0xFEFF);
  memcpy(b.data() + h, "VFAT", 4);
  put16(b, h + 4, 12);
  put16(b, h + 6, (u16)n);
  // The multiplier of name_hash; the two must change together.
  put32(b, h + 8, 101);
  memcpy(b.data() + h + 12 + 16 * n, "VFNT", 4);
  put16(b, h + 12 + 16 * n + 4, 8);
  size_t names = b.size();
  std::vector<u32> name_off;
  for (auto &f : files) {
    name_off.push_back((u32)(b.size() - names));
    b.insert(b.end(), f.first.begin(), f.first.end());
    b.push_back(0);
    // Nodes store name offsets in units of 4 bytes, so each name has to start on such a boundary.
    align(b, 4);
  }
  align(b, 0x80);
  u32 data = (u32)b.size();
  put32(b, 12, data);
  for (size_t i = 0; i < n; ++i) {
    // Padding comes before begin is taken, so it belongs to no file's range.
    align(b, 16);
    u32 begin = (u32)(b.size() - data);
    b.insert(b.end(), files[i].second.begin(), files[i].second.end());
    size_t node = h + 12 + 16 * i;
    put32(b, node, name_hash(files[i].first));
    // In title_archive the first name takes 43 bytes and a terminator, so the second is at 44 and
    // its node holds 0x0100000B.
    put32(b, node + 4, 0x01000000u | name_off[i] / 4);
    put32(b, node + 8, begin);
    put32(b, node + 12, (u32)(b.size() - data));
  }
  put32(b, 8, (u32)b.size());
  return b;
}

// Keys recur at several depths with different values and even types: ScreenHeight is signed at the
// top and unsigned under Docked. A reader must take the type from the entry, not from the key.
Bytes title_pdoc() {
  return yb_doc({
      yb_float("LODDistanceRatio", 1.0f),
      yb_uint("RenderHeightFor3D", 720),
      yb_int("ScreenHeight", 720),
      yb_int("FrameRateLimit", 30),
      yb_dict("Docked", {yb_uint("RenderHeightFor3D", 1080), yb_uint("ScreenHeight", 1080),
                         yb_float("LODDistanceRatio", 1.0f),
                         yb_dict("Quality", {yb_int("DynamicFor3DMin", 540), yb_int("TextureBias", 0)})}),
      yb_dict("Handheld", {yb_uint("RenderHeightFor3D", 720), yb_int("ScreenHeight", 720)}),
      yb_uint("Version", 3),
  });
}

Bytes title_archive() {
  return vbdl_archive({
      {"Pdoc/GameAudioConfigGParam/10_Default.bpdoc", yb_doc({yb_int("ScreenVolume", 7)})},
      {kPdocName, title_pdoc()},
      {"Pdoc/GameInputConfigGParam/10_Default.bpdoc", yb_doc({yb_float("DeadZone", 0.1f)})},
  });
}

// Even empty input gives a frame with some bytes, so an empty result means failure.
Bytes zstd_frame(const Bytes &plain, int level) {
  Bytes out(ZSTD_compressBound(plain.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

// Leaves the content size out of the frame header, so zstd_plain returns nothing for such a frame.
Bytes zstd_frame_unsized(const Bytes &plain) {
  ZSTD_CCtx *c = ZSTD_createCCtx();
  Bytes out(ZSTD_compressBound(plain.size()));
  size_t n = c ? ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0) : 1;
  if (c && !ZSTD_isError(n)) n = ZSTD_compress2(c, out.data(), out.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(c);
  if (!c || ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

Bytes zstd_plain(const Bytes &frame) {
  unsigned long long n = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // Both sentinels are huge numbers and must be caught before n is used as an allocation size.
  if (n == ZSTD_CONTENTSIZE_UNKNOWN || n == ZSTD_CONTENTSIZE_ERROR) return {};
  Bytes out(n);
  size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(got) || got != n) return {};
  return out;
}

std::string sha_hex(const Bytes &b) {
  u8 d[32];
  char h[65];
  sha256(b.data(), b.size(), d);
  sha256_hex(d, h);
  return h;
}

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string manifest_line(const std::string &name, const Bytes &file, const Bytes *orig) {
  return name + "\t" + std::to_string(file.size()) + "\t" + sha_hex(file) + "\t" + (orig ? sha_hex(*orig) : "-") + "\n";
}

bool write_file(const std::string &path, const Bytes &b) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because buffered data may fail only then.
  return fclose(f) == 0 && ok;
}

std::vector<std::pair<std::string, Bytes>> title_files() {
  std::vector<std::pair<std::string, Bytes>> f;
  char name[128];
  for (int i = 0; i < 24; ++i) {
    snprintf(name, sizeof name, "Data/text%02d.txt", i);
    std::string t;
    while (t.size() < (size_t)(100 + i * 37)) t += "line " + std::to_string(t.size()) + " of text " + std::to_string(i) + "\n";
    f.push_back({name, text_bytes(t)});
  }
  for (int i = 0; i < 12; ++i) {
    snprintf(name, sizeof name, "Data/Sub/bin_%02d.bin", i);
    f.push_back({name, pattern(300 + (size_t)i * 101, (u32)i)});
  }
  f.push_back({"Data/empty.bin", {}});
  // The first file the game itself reads at start (guest/main_fs.cpp checks its text).
  f.push_back({"boot/hello.txt", text_bytes("hello from the game data\n")});
  f.push_back({"Data/Sub/.dotfile", text_bytes("a dot-file inside a folder is game data\n")});
  for (int i = 0; i < 8; ++i) {
    // The literal is split after \xaf because the c of "code" is a hex digit and would be read as
    // part of the escape.
    snprintf(name, sizeof name, "%s_%d.dat", "\xc3\x9cn\xc3\xaf" "code/\xe5\x90\x8d\xe5\x89\x8d", i);  // Ünïcode/名前_i.dat
    f.push_back({name, pattern(64 + (size_t)i * 200, 100 + (u32)i)});
  }
  for (int i = 0; i < 16; ++i) {
    snprintf(name, sizeof name, "Stage/Course%02d/Map/layout.bin", i);
    f.push_back({name, pattern(512 + (size_t)i * 64, 200 + (u32)i)});
  }
  f.push_back({"Mals/EUen/Common.msbt", text_bytes("MsgStdBn common: Start, Options, Quit\n")});
  f.push_back({"Mals/EUen/Menu/Title.msbt", text_bytes("MsgStdBn title: Press A\n")});
  f.push_back({"Mals/EUen/Race.msbt", text_bytes("MsgStdBn race: Lap, Final lap, Finish\n")});
  // A second language folder, so that the game data offers Polish beside English.
  f.push_back({"Mals/EUpl/Common.msbt", text_bytes("MsgStdBn wspolne: Start, Opcje, Wyjdz\n")});
  f.push_back({"Big/stream.bin", pattern((9u << 20) + 123, 7)});
  f.push_back({kArchiveName, zstd_frame(title_archive(), 9)});
  return f;
}

bool write_title(const std::string &dir) {
  std::error_code ec;
  // Only these three trees are cleared, so stale files go while anything else in dir stays.
  for (const char *own : {"/romfs", "/mods/demo", "/lang/ca"}) std::filesystem::remove_all(dir + own, ec);
  auto files = title_files();
  bool ok = true;
  // These point into files, which must stay unchanged until the manifests are written. The loop
  // runs on after a failed write, so they are still set.
  const Bytes *text03 = nullptr, *common = nullptr;
  for (auto &f : files) {
    ok = ok && write_file(dir + "/romfs/" + f.first, f.second);
    if (f.first == "Data/text03.txt") text03 = &f.second;
    if (f.first == "Mals/EUen/Common.msbt") common = &f.second;
  }
  // A folder whose name starts with a dot at the top is not game data.
  ok = ok && write_file(dir + "/romfs/.hidden/secret.bin", text_bytes("not indexed\n"));

  // A mod: one replacement, one file added in a folder the game does not have.
  Bytes repl = text_bytes("text 03 as the demo mod has it\n");
  Bytes added = text_bytes("a file only the demo mod has\n");
  std::string mod = dir + "/mods/demo/romfs";
  ok = ok && write_file(mod + "/Data/text03.txt", repl) && write_file(mod + "/Extra/ModAdded/added.txt", added);
  ok = ok && write_file(mod + "/manifest.tsv",
                        text_bytes("# path\tsize\tsha256\toriginal sha256\n" +
                                   manifest_line("Data/text03.txt", repl, text03) +
                                   manifest_line("Extra/ModAdded/added.txt", added, nullptr)));

  // A text language overlay (Catalan): the common texts replaced.
  Bytes ca = text_bytes("MsgStdBn comu: Comenca, Opcions, Surt\n");
  std::string lang = dir + "/lang/ca";
  ok = ok && write_file(lang + "/Mals/EUen/Common.msbt", ca);
  // Same path as the English file it replaces, whose hash fills the last column. Unlike the mod's
  // manifest, this one has no heading line.
  ok = ok && write_file(lang + "/manifest.tsv", text_bytes(manifest_line("Mals/EUen/Common.msbt", ca, common)));
  return ok;
}

}  // namespace romfsw
