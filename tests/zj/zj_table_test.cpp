// The independent writer's table (tools/zj/mutations.py) against the reader: every damaged
// package is refused at its step with its exact code and message, and every package the table
// calls valid opens from the header slot it names, mounts and reads whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zj/zj_fixture.h"

namespace {

// Checks the reader against packages on disk that are listed in two tab-separated tables. Each row
// names a .zj file, which outcome() loads into memory, opens, mounts and reads in full, stopping
// at the first failure. That failure becomes one line of text with stage, code and message, so a
// single string comparison covers all three. Rows for damaged packages also carry the budgets to
// open with, and rows for valid ones carry the generation expected from the opened archive.
std::vector<std::vector<std::string>> tsv(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream s(line);
    // A tab at the end of a line adds no empty last field: "a\tb\t" gives two fields. The column
    // counts asserted in the tests depend on this.
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
    rows.push_back(f);
  }
  return rows;
}

zjt::Bytes file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return zjt::Bytes(s.begin(), s.end());
}

// The names are indexed by the enum's value, so their order must follow zj::ErrorCode; a value
// past the end gives "?".
const char *code_name(zj::ErrorCode c) {
  static const char *const names[] = {"io",     "bounds",         "unsupported",   "integrity",        "format",
                                      "resource_limit", "decompression", "not_found", "invalid_argument", "cancelled"};
  unsigned i = unsigned(c);
  return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

// The table's options: a flat JSON object of budget names and whole numbers.
bool apply_options(const std::string &json, zj::OpenOptions *o) {
  size_t at = 0;
  // Each turn takes one quoted key and the number after its colon, then goes on from there. In
  // {"max_files":5,"max_blocks":7} strtoull stops at the comma, and the next quote found opens
  // "max_blocks". An object without keys, "{}", leaves the options as they were.
  while ((at = json.find('"', at)) != std::string::npos) {
    size_t end = json.find('"', at + 1);
    std::string key = json.substr(at + 1, end - at - 1);
    size_t colon = json.find(':', end);
    uint64_t v = std::strtoull(json.c_str() + colon + 1, nullptr, 10);
    at = colon + 1;
    if (key == "max_manifest_bytes") o->max_manifest_bytes = v;
    else if (key == "max_directories") o->max_directories = v;
    else if (key == "max_files") o->max_files = v;
    else if (key == "max_entries") o->max_entries = v;
    else if (key == "max_block_references") o->max_block_references = v;
    else if (key == "max_blocks") o->max_blocks = v;
    else if (key == "max_snapshot_nodes") o->max_snapshot_nodes = v;
    else if (key == "max_snapshot_path_bytes") o->max_snapshot_path_bytes = v;
    else if (key == "max_index_bytes") o->max_index_bytes = v;
    else if (key == "max_total_snapshot_nodes") o->max_total_snapshot_nodes = v;
    else if (key == "max_total_snapshot_path_bytes") o->max_total_snapshot_path_bytes = v;
    else return false;
  }
  return true;
}

// Reads every file of the mounted package whole, in pieces the options allow.
zj::Status read_all(zj::Archive &a) {
  std::vector<uint8_t> buf(a.options().max_read_bytes);
  for (uint32_t f = 0; f < zj::detail::MountAccess::file_count(a); ++f) {
    uint64_t size = zj::detail::MountAccess::file_size(a, f);
    // An empty file has no pieces, so read_file is not called for it.
    for (uint64_t off = 0; off < size;) {
      size_t n = size_t(std::min<uint64_t>(size - off, buf.size()));
      zj::PartialRead r = a.read_file(zj::FileId{f}, off, n, buf.data(), buf.size());
      if (!r.status.ok()) return r.status;
      off += n;
    }
  }
  return zj::success();
}

// What a package came to: "ok" or "<stage> <code> <message>".
std::string outcome(const std::string &path, const std::string &options, uint64_t *generation) {
  // Declared before the archive so that it is destroyed after it.
  zjt::MemSource src(file_bytes(path));
  zj::OpenOptions o = zjt::test_options();
  if (!apply_options(options, &o)) return "bad options " + options;
  auto opened = zj::Archive::open(src, o);
  if (!opened.ok()) return std::string("open ") + code_name(opened.code()) + " " + opened.message();
  zj::Archive a = std::move(opened.value());
  // Stored before the mount, so the caller gets it even when a later stage fails.
  if (generation) *generation = a.generation();
  zj::Status m = a.mount();
  if (!m.ok()) return std::string("mount ") + code_name(m.code()) + " " + m.message();
  zj::Status r = read_all(a);
  if (!r.ok()) return std::string("read ") + code_name(r.code()) + " " + r.message();
  return "ok";
}

TEST(ZjTable, EveryDamagedPackageIsRefusedAtItsStepWithItsMessage) {
  auto rows = tsv(std::string(KZV_ZJ_TABLE_DIR) + "/table.tsv");
  // Without a lower bound, a missing file would give no rows and the loop would pass without
  // checking anything.
  ASSERT_GT(rows.size(), 200u) << "the writer's table is missing";
  for (const auto &row : rows) {
    ASSERT_EQ(row.size(), 5u);
    // The columns are the package name, stage, code, message and options.
    std::string want = row[1] + " " + row[2] + " " + row[3];
    EXPECT_EQ(outcome(std::string(KZV_ZJ_TABLE_DIR) + "/" + row[0] + ".zj", row[4], nullptr), want) << row[0];
  }
}

TEST(ZjTable, EveryValidPackageOpensFromItsSlotMountsAndReads) {
  auto rows = tsv(std::string(KZV_ZJ_TABLE_DIR) + "/valid.tsv");
  ASSERT_GT(rows.size(), 10u) << "the writer's table is missing";
  for (const auto &row : rows) {
    ASSERT_EQ(row.size(), 2u);
    // Starts at all ones, so a package that fails to open does not leave a plausible generation
    // such as 0 behind.
    uint64_t generation = ~0ull;
    EXPECT_EQ(outcome(std::string(KZV_ZJ_TABLE_DIR) + "/valid-" + row[0] + ".zj", "{}", &generation), "ok") << row[0];
    EXPECT_EQ(generation, std::strtoull(row[1].c_str(), nullptr, 10)) << row[0];
  }
}

}  // namespace
