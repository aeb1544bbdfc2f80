// kzv --unpack, run as the program: output lines, exit codes and the files it writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sdk/fs/pack_int.h"
#include "tests/sdk/fs/dpq_test_util.h"
#include "tests/support/child.h"

using namespace dpqt;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every file under dir: path relative to dir -> bytes.
std::map<std::string, std::string> tree(const std::string &dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).generic_string()] = slurp(it->path().string());
  }
  return out;
}

void put(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::map<std::string, std::string> sample_tree() {
  std::map<std::string, std::string> t;
  for (const dpqw::File &f : sample_files()) t[std::string(f.part ? "romfs/" : "exefs/") + f.path] = f.bytes;
  return t;
}

// Folders exefs/ and romfs/ under dir packed by the kzvdpq tool, zstd for names with "o".
std::string pack_with_tool(const std::string &dir) {
  std::string out = dir + "/tool.dpq";
  ChildResult r = run_in_child([&] {
    execl(KZVDPQ_EXE, KZVDPQ_EXE, "--out", out.c_str(), "--title", "0100000000abc000", "--version", "7", "--exefs",
          (dir + "/exefs").c_str(), "--romfs", (dir + "/romfs").c_str(), "--zstd", "o", (char *)nullptr);
    _exit(127);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return out;
}

TEST(Unpack, RoundTripsEveryFileOfAPackageFromTheTool) {
  std::string dir = test_dir("unpack-roundtrip");
  std::map<std::string, std::string> want = sample_tree();
  want["romfs/big/noise.bin"] = noise(3u << 20, 5);   // a zstd row (its name has an "o")
  want["romfs/big/raw.bin"] = noise((1u << 20) + 1, 6);
  for (int i = 0; i < 150; ++i) want["romfs/many/f" + std::to_string(i)] = std::string((size_t)i * 37, (char)i);
  for (const auto &[path, bytes] : want) put(dir + "/in/" + path, bytes);
  std::string pkg = pack_with_tool(dir + "/in");
  ChildResult r = run_kzv({"--unpack", pkg, dir + "/out"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  unsigned long long total = 0;
  for (const auto &[path, bytes] : want) total += bytes.size();
  std::string count = "unpack: " + std::to_string(want.size()) + " files, " + std::to_string(total) + " bytes\n";
  EXPECT_NE(r.output.find(count), std::string::npos) << r.output;
  std::string last = "progress " + std::to_string(total) + " " + std::to_string(total) + "\n";
  ASSERT_GE(r.output.size(), last.size());
  EXPECT_EQ(r.output.substr(r.output.size() - last.size()), last);
  size_t lines = 0;
  for (size_t at = 0; (at = r.output.find("progress ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_GE(lines, 10u);  // about one per 1 % of the bytes, never one per file
  EXPECT_LE(lines, 102u);
  EXPECT_TRUE(tree(dir + "/out") == want);
  EXPECT_NE(r.output.find("title 0100000000abc000 v7"), std::string::npos) << r.output;
}

TEST(Unpack, ExtractsOnlyWhatThePrefixesSelect) {
  std::string dir = test_dir("unpack-prefix");
  std::string pkg = write_file("prefix.dpq", dpqw::build(sample_files()));
  std::map<std::string, std::string> all = sample_tree();
  struct Case {
    std::vector<std::string> prefixes;
    std::vector<std::string> want;
  } cases[] = {
      {{"exefs/main", "romfs/Movie"}, {"exefs/main", "romfs/Movie/intro.bin", "romfs/Movie/outro.bin"}},
      {{"romfs/Mov"}, {}},
      {{"romfs/data/"}, {}},  // a prefix ends at a component: the next character must be '/' or the end
      {{"exefs"}, {"exefs/main", "exefs/sdk"}},
      {{"romfs/data/empty", "romfs/top.txt"}, {"romfs/data/empty", "romfs/top.txt"}},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string out = dir + "/out" + std::to_string(i++);
    std::vector<std::string> args = {"--unpack", pkg, out};
    args.insert(args.end(), c.prefixes.begin(), c.prefixes.end());
    ChildResult r = run_kzv(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::map<std::string, std::string> want;
    unsigned long long bytes = 0;
    for (const std::string &w : c.want) {
      want[w] = all[w];
      bytes += all[w].size();
    }
    EXPECT_NE(r.output.find("unpack: " + std::to_string(want.size()) + " files, " + std::to_string(bytes) + " bytes\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(tree(out) == want) << c.prefixes[0];
  }
  EXPECT_EQ(slurp(dir + "/out4/romfs/data/empty"), "");
  EXPECT_TRUE(fs::is_regular_file(dir + "/out4/romfs/data/empty"));
}

TEST(Unpack, DryRunCountsAndWritesNothing) {
  std::string dir = test_dir("unpack-dry");
  std::string pkg = write_file("dry.dpq", dpqw::build(sample_files()));
  ChildResult r = run_kzv({"--unpack", pkg, "-", "romfs/Movie"}, {}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  size_t intro = sample_tree()["romfs/Movie/intro.bin"].size();
  EXPECT_NE(r.output.find("unpack: 2 files, " + std::to_string(intro + 777) + " bytes\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("progress"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_empty(dir));
}

// Failures: the line on standard error and the exit code.
TEST(Unpack, ReportsFailuresWithTheirExitCode) {
  std::string dir = test_dir("unpack-fail");
  std::string good = write_file("fail-good.dpq", dpqw::build(sample_files()));
  std::string plain = write_file("fail-plain.txt", {'n', 'o'});
  put(dir + "/blocker", "a file where a folder should be");
  std::string a = noise(100, 1);
  dpqw::File cut{1, "zcut.bin", a, dpqw::ZSTD, dpqw::zstd_frame(a.substr(0, 50)), true};
  std::string broken = write_file("fail-cut.dpq", dpqw::build({{1, "fine.bin", "ok"}, cut}));
  // A path the reader takes (4017 bytes) that does not fit with a long destination before it.
  std::string longname(250, 'n');
  std::string deep;
  for (int i = 0; i < 16; ++i) deep += longname + "/";
  std::string toolong = write_file("fail-long.dpq", dpqw::build({{1, deep + "x", "x"}}));
  std::string long_dest = dir + "/" + std::string(200, 'd');
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;
  } cases[] = {
      {{"--unpack"}, 2, "usage: kzv --unpack PACKAGE DEST [PREFIX...]\n"},
      {{"--unpack", good}, 2, "usage: kzv --unpack PACKAGE DEST [PREFIX...]\n"},
      {{"--unpack", plain, dir + "/o1"}, 1,
       "[host] pack " + plain + ": neither a .dpq nor a .zj package\nunpack: " + plain +
           " is not a readable .dpq or .zj package (see the log)\n"},
      {{"--unpack", good, dir + "/blocker/o"}, 1, "unpack: main: cannot write\n"},
      {{"--unpack", broken, dir + "/o2"}, 1, "unpack: zcut.bin: cannot read\n"},
      {{"--unpack", toolong, long_dest}, 1, "unpack: path too long: " + deep + "x\n"},
  };
  for (const Case &c : cases) {
    ChildResult r = run_kzv(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args.size() << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
  EXPECT_EQ(slurp(dir + "/o2/romfs/fine.bin"), "ok");  // what came before the failure stays
}

// A package whose names step out of their folder is refused before anything is written.
TEST(Unpack, NeverWritesOutsideTheDestination) {
  std::string dir = test_dir("unpack-escape");
  // romfs/../../escaped: DEST/romfs/../../escaped is beside DEST.
  std::vector<dpqw::File> files = {{1, "u1/u2/escaped", "gotcha"}};
  dpqw::Layout l;
  std::vector<uint8_t> b = dpqw::build(files, {}, &l);
  for (const char *d : {"romfs/u1", "romfs/u1/u2"}) {
    uint64_t rec = l.dirs + 24 * l.dir.at(d);
    memcpy(&b[l.pool + get32(b, rec)], "..", 2);
    put32(b, rec + 4, 2);
  }
  std::string pkg = write_file("escape.dpq", b);
  ChildResult r = run_kzv({"--unpack", pkg, dir + "/out/inner"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("bad name"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir + "/out/escaped"));
  EXPECT_TRUE(tree(dir).empty());
}

// A link inside the destination, to a folder or a file outside it, is never followed: the
// extractor stops at the file that would go through it and names the link.
TEST(Unpack, RefusesLinksInsideTheDestination) {
  std::string dir = test_dir("unpack-links");
  std::string pkg = write_file("links.dpq", dpqw::build(sample_files()));
  fs::create_directories(dir + "/outside");
  put(dir + "/victim", "keep me");
  struct Case {
    const char *what;
    std::string link, target;  // the link below DEST and where it points
    std::string row;           // the row that meets it
  } cases[] = {
      {"part folder", "romfs", dir + "/outside", "Movie/intro.bin"},
      {"folder", "romfs/Movie", dir + "/outside", "Movie/intro.bin"},
      {"file", "romfs/top.txt", dir + "/victim", "top.txt"},
      {"dangling file link", "romfs/data/a.bin", dir + "/outside/new", "data/a.bin"},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string dest = dir + "/out" + std::to_string(i++);
    std::string link = dest + "/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(c.target, link);
    ChildResult r = run_kzv({"--unpack", pkg, dest});
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("unpack: " + c.row + ": " + link +
                            " is a link; links inside the destination are not followed\n"),
              std::string::npos)
        << c.what << "\n" << r.output;
    EXPECT_TRUE(fs::is_empty(dir + "/outside")) << c.what;
    EXPECT_EQ(slurp(dir + "/victim"), "keep me") << c.what;
    EXPECT_TRUE(fs::is_symlink(link)) << c.what;
  }
  // The destination itself may be a link: it is where the user asked the files to go.
  fs::create_directories(dir + "/real");
  fs::create_symlink(dir + "/real", dir + "/via");
  ChildResult r = run_kzv({"--unpack", pkg, dir + "/via"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(tree(dir + "/real") == sample_tree());
}

// A file of 4 GiB and more is streamed to the destination: the extractor holds a piece at a time,
// never a whole file. The zstd file is a frame of run-length blocks, so it costs no disk or time
// to make; the raw file, of several pieces, lies past the first 4 GiB of the package, behind a
// hole.
TEST(Unpack, StreamsFilesOf4GiBAndMore) {
  const uint64_t big = (4ull << 30) + 5;
  // A zstd frame of 4 GiB of zeros, then "tail!": window 128 KiB, 128 KiB run-length blocks.
  std::string frame("\x28\xb5\x2f\xfd\xc0\x38", 6);
  frame.append((const char *)&big, 8);
  for (uint64_t at = 0; at < (4ull << 30); at += 128u << 10) frame.append("\x02\x00\x10\x00", 4);
  frame.append("\x29\x00\x00tail!", 8);
  const std::string far = noise((17u << 20) + 3, 9);

  std::vector<dpqw::File> files = {{1, "far.raw", "r"}, {1, "big.zst", "z", dpqw::ZSTD}};
  dpqw::Layout l;
  std::vector<uint8_t> b = dpqw::build(files, {}, &l);
  const uint64_t raw_at = (4ull << 30) + 4096, zst_at = raw_at + far.size();
  uint64_t raw = file_rec(l, files, "romfs/far.raw"), zst = file_rec(l, files, "romfs/big.zst");
  put64(b, raw + 8, far.size());
  put64(b, raw + 16, raw_at);
  put64(b, raw + 24, far.size());
  put64(b, zst + 8, big);
  put64(b, zst + 16, zst_at);
  put64(b, zst + 24, frame.size());
  std::string dir = test_dir("unpack-4g");
  std::string pkg = dir + "/big.dpq";
  {
    std::ofstream f(pkg, std::ios::binary);
    f.write((const char *)b.data(), (std::streamsize)b.size());
    f.seekp((std::streamoff)raw_at);
    f.write(far.data(), (std::streamsize)far.size());
    f.write(frame.data(), (std::streamsize)frame.size());
    ASSERT_TRUE(f.good());
  }
  ChildResult r = run_kzv({"--unpack", pkg, dir + "/out"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("unpack: 2 files, " + std::to_string(big + far.size()) + " bytes\n"), std::string::npos)
      << r.output;
  struct rusage ru;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 1L << 20) << "KiB at most resident in the extractor";
  EXPECT_TRUE(slurp(dir + "/out/romfs/far.raw") == far);
  std::string out = dir + "/out/romfs/big.zst";
  EXPECT_EQ(fs::file_size(out), big);
  std::ifstream f(out, std::ios::binary);
  char head[4] = {1, 1, 1, 1}, tail[5] = {};
  f.read(head, 4);
  f.seekg((std::streamoff)(big - 5));
  f.read(tail, 5);
  EXPECT_EQ(std::string(head, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(tail, 5), "tail!");
}

TEST(Unpack, TakesOnlyNamesThatStayUnderTheDestination) {
  struct Case {
    const char *name;
    bool ok;
  } cases[] = {
      {"main", true},      {"a/b/c.bin", true},  {"..x/.y", true},  {"", false},      {"..", false},
      {"a/../../x", false}, {"./a", false},      {"a//b", false},   {"a/", false},    {"/a", false},
      {"a\\..\\b", false},
  };
  for (const Case &c : cases) EXPECT_EQ(pack_unpack_name_ok(c.name), c.ok) << c.name;
}

}  // namespace
