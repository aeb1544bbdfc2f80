// The text-list generator refuses damaged lists, naming the list, the line and the cause, and
// writes nothing then.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so the line ends counted by line_count are those the
// generator gets. A file that does not open yields an empty string and no failure here.
std::string read_text(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_text(const fs::path &p, const std::string &s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// Counts line ends. After a case has appended one line to a list that ends in a newline, the count
// is that line's number from 1: three lines plus one appended give 4.
int line_count(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Replaces the first line that begins with the id (and a blank) by the given line ("" drops it).
std::string replace_line(const std::string &text, const std::string &id, const std::string &line) {
  // The newline in front ties the match to the start of a line, and the blank behind keeps a
  // longer id with the same beginning from matching. An id on the very first line is therefore not
  // found.
  size_t at = text.find("\n" + id + " ");
  EXPECT_NE(at, std::string::npos) << id;
  size_t end = text.find('\n', at + 1);
  // Keeps the newline before the match and resumes after the one that ends the line. From "A 1\nB
  // 2\nC 3\n" with id B, an empty line gives "A 1\nC 3\n", with no blank line left behind.
  return text.substr(0, at + 1) + (line.empty() ? "" : line + "\n") + text.substr(end + 1);
}

struct GenRun {
  int code;
  std::string output;
};

GenRun generate(const fs::path &lists, const fs::path &out) {
  // The ids come from the header in the source tree even when the lists are a damaged copy.
  ChildResult r = run_program(KZV_PYTHON3, {std::string(KZV_SOURCE_DIR) + "/i18n/gen_ui_text.py",
                                            std::string(KZV_SOURCE_DIR) + "/ui/text/ui_text_ids.h", lists.string(),
                                            out.string()});
  return {r.exit_code, r.output};
}

TEST(GenUiText, TheCommittedListsPass) {
  fs::path out = test_dir("gen_ui_text_ok");
  GenRun r = generate(fs::path(KZV_SOURCE_DIR) / "i18n", out);
  ASSERT_EQ(r.code, 0) << r.output;
  int tables = 0;
  for (const auto &e : fs::directory_iterator(out)) tables += e.path().extension() == ".cpp";
  EXPECT_EQ(tables, 21);
  // The table's name has the language code in lower case with an underscore, since pt-BR could not
  // be part of a C++ identifier.
  EXPECT_NE(read_text(out / "ui_text_pt_br.cpp").find("const char *const text_pt_br[UI_TEXT_COUNT]"), std::string::npos);
}

// An appended fault sits on the last line, so its case returns line_count after appending. Cases
// that rewrite or drop a line inside a list, or remove the list, return 0. In the UTF-8 case the
// byte C3 opens a two-byte sequence that 28 cannot continue.
TEST(GenUiText, DamagedListsNameFileLineAndCause) {
  struct Case {
    const char *name;
    const char *file;  // the list that is changed
    // Changes the list's text; returns the line the fault is on (0: the message names no line).
    std::function<int(std::string &)> damage;
    const char *cause;
  } cases[] = {
      {"unknown id", "de.txt", [](std::string &t) { t += "UI_NO_SUCH_TEXT Nichts\n"; return line_count(t); },
       "unknown id UI_NO_SUCH_TEXT"},
      {"id twice", "fr.txt", [](std::string &t) { t += "UI_MENU_TITLE Encore\n"; return line_count(t); },
       "UI_MENU_TITLE is given twice"},
      {"id without text", "it.txt", [](std::string &t) { t += "UI_MENU_TITLE\n"; return line_count(t); },
       "an id without a text"},
      {"bad escape", "nl.txt", [](std::string &t) { t += "UI_MENU_TITLE \\q\n"; return line_count(t); },
       "unknown escape \\q"},
      {"escape at the end", "pl.txt", [](std::string &t) { t += "UI_MENU_TITLE a\\\n"; return line_count(t); },
       "a backslash ends the text"},
      {"not UTF-8", "ru.txt", [](std::string &t) { t += "UI_NO_SUCH \xC3\x28\n"; return line_count(t); },
       "not UTF-8"},
      {"control character", "tr.txt",
       [](std::string &t) { t += std::string("UI_MENU_TITLE a\x01") + "b\n"; return line_count(t); },
       "a control character"},
      {"lone percent", "en.txt",
       [](std::string &t) { t = replace_line(t, "UI_MENU_TITLE", "UI_MENU_TITLE Settings 100%"); return 0; },
       "a '%' that starts no printf conversion in UI_MENU_TITLE"},
      {"English incomplete", "en.txt",
       [](std::string &t) { t = replace_line(t, "UI_MENU_QUIT", ""); return 0; },
       "UI_MENU_QUIT has no English text"},
      {"translation incomplete", "ja.txt",
       [](std::string &t) { t = replace_line(t, "UI_MENU_QUIT", ""); return 0; },
       "UI_MENU_QUIT is not translated"},
      {"text that stays English", "ko.txt",
       [](std::string &t) { t += "UI_MENU_VERSION 버전 %s · %s\n"; return line_count(t); },
       "UI_MENU_VERSION stays English in every language"},
      {"language name", "uk.txt",
       [](std::string &t) { t = replace_line(t, "UI_MENU_LANGNAME_EN", "UI_MENU_LANGNAME_EN Англійська"); return 0; },
       "the language name UI_MENU_LANGNAME_EN differs from English"},
      {"conversions changed", "es.txt",
       [](std::string &t) { t = replace_line(t, "UI_GB_PAGE", "UI_GB_PAGE Página %s de %d"); return 0; },
       "UI_GB_PAGE has the conversions %s %d, English %d %d"},
      {"conversion lost", "th.txt",
       [](std::string &t) { t = replace_line(t, "UI_LAUNCH_PLAYER", "UI_LAUNCH_PLAYER โปรไฟล์"); return 0; },
       "UI_LAUNCH_PLAYER has the conversions none, English %s"},
      {"list missing", "gl.txt", [](std::string &t) { t = "\x01remove"; return 0; }, "cannot read"},
  };
  fs::path src = fs::path(KZV_SOURCE_DIR) / "i18n";
  for (const Case &c : cases) {
    // The index is needed because two cases damage en.txt and would otherwise share a directory.
    fs::path dir = test_dir(std::string("gen_ui_text_") + c.file + "_" + std::to_string(&c - cases));
    // out must not be created here: its existence after the run is what shows that the generator
    // wrote something.
    fs::path lists = dir / "lists", out = dir / "out";
    fs::create_directories(lists);
    for (const auto &e : fs::directory_iterator(src))
      if (e.path().extension() == ".txt") fs::copy_file(e.path(), lists / e.path().filename());
    std::string text = read_text(lists / c.file);
    int line = c.damage(text);
    // This marker stands for a deleted list, because damage gets just the text and cannot remove
    // the file itself.
    if (text == "\x01remove") fs::remove(lists / c.file);
    else write_text(lists / c.file, text);
    GenRun r = generate(lists, out);
    EXPECT_EQ(r.code, 1) << c.name << ": " << r.output;
    std::string where = (lists / c.file).string() + (line ? ":" + std::to_string(line) : std::string());
    EXPECT_NE(r.output.find("gen_ui_text: " + where), std::string::npos) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.cause), std::string::npos) << c.name << ": " << r.output;
    EXPECT_FALSE(fs::exists(out)) << c.name << ": tables were written";
  }
}

}  // namespace
