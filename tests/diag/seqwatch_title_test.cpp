// The sequence watch, the import census and the command socket in a run of the endless frame
// title on the null back end: its frame loop enters, updates and leaves sequence nodes at fixed
// frames and focuses a button (tests/title/guest/main_seq.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_clock.h"
#include "platform/plat_ctl.h"
#include "tests/support/child.h"

namespace {

const std::string kTitle = KZV_TITLE_VKFRAME_RUN_DIR;

// What the runs share: no launcher window, the null GPU back end, a profile folder of the test's
// own and the node table that comes with the title. Tests add their keys to the end of this list.
std::vector<std::string> base_env(const std::string &dir) {
  return {"KZV_GAME_DIR=" + kTitle, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1", "KZV_GPU=null",
          "KZV_SEQ_NODES=" + kTitle + "/seq_nodes-180.tsv"};
}

// A file that cannot be opened gives an empty string, so a missing file fails in the checks on its
// text.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The lines in this order in the output.
void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
  // Each search starts where the last match ended, so other log lines may stand between but the
  // order must hold. A missing line leaves the position as it was, and the lines after it are
  // still looked for.
  size_t at = 0;
  for (const std::string &l : lines) {
    const size_t p = out.find(l, at);
    EXPECT_NE(p, std::string::npos) << l << "\n" << out;
    if (p != std::string::npos) at = p + l.size();
  }
}

TEST(SeqWatchTitle, NodesUntilPointScriptedCommandsAndTimedExit) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("seq-title");
  std::vector<std::string> env = base_env(dir);
  // The run has no --seconds limit: it ends because ReadyRace is entered and half a second passes.
  // ReadyRace comes at frame 12, so the commands at +2 and +3 run at frames 14 and 15.
  for (const char *kv : {"KZV_SEQ_WATCH=1", "KZV_SEQ_UNTIL=ReadyRace", "KZV_SEQ_EXIT=0.5", "KZV_SEQ_CTL=2:frame;3:seq",
                         "KZV_UI_FOCUS=1", "KZV_FN_WATCH=main+8b0000"})
    env.push_back(kv);
  env.push_back("KZV_IMPORT_CENSUS=" + dir + "/census.tsv");
  ChildResult r = run_kzv({}, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  expect_in_order(r.output, {
                                "seq: watching 14 sequence nodes and 1 functions (KZV_SEQ_WATCH, KZV_FN_WATCH)\n",
                                "seq: enter StartIntroMovie frame 2 at ",
                                "ui: focus ui/Btn_Race_Start frame 4\n",
                                "seq: leave StartIntroMovie frame 6 at ",
                                "seq: enter WaitIntroMovie frame 6 at ",
                                "seq: leave WaitIntroMovie frame 11 at ",
                                "seq: enter ReadyRace frame 12 at ",
                                "seq: watch off at the start of ReadyRace frame 12 (KZV_SEQ_UNTIL); the run ends after KZV_SEQ_EXIT\n",
                                "seq: KZV_SEQ_CTL +2 (frame 14): frame\n",
                                "ctl: frame 14\n",
                                "seq: KZV_SEQ_CTL +3 (frame 15): seq\n",
                                "ctl: seq ReadyRace\n",
                                "seq: KZV_SEQ_EXIT: ",
                            });
  // WaitIntroMovie's last update was before present 8: it is left at the fourth present after.
  EXPECT_NE(r.output.find(" (no update)\n"), std::string::npos) << r.output;
  // The title goes on after ReadyRace for the half second until the exit, but its nodes are not
  // followed any more.
  EXPECT_EQ(r.output.find("seq: leave ReadyRace"), std::string::npos) << "no longer followed after the until point\n"
                                                                      << r.output;
  EXPECT_EQ(r.output.find("seq: enter IsSequenceFlag"), std::string::npos) << r.output;
  // The census of the same run: the SDK functions main called.
  const std::string census = slurp(dir + "/census.tsv");
  // rfind with position 0 matches at the very start or not at all, so nothing may come before the
  // heading.
  EXPECT_EQ(census.rfind("# module\toffset\tcalls\tfirst_frame\tsymbol (KZV_IMPORT_CENSUS, runtime/core/diag/impcensus)\n", 0),
            0u)
      << census;
  // One function from each of the three modules sdk, subsdk0 and subsdk1, which makes up the count
  // of 3 in the log line checked below.
  for (const char *sym : {"sdk\t", "_ZN2vz2os13GetSystemTickEv", "subsdk0\t", "kzt_subsdk0_value", "subsdk1\t", "kzt_subsdk1_value"})
    EXPECT_NE(census.find(sym), std::string::npos) << sym << "\n" << census;
  EXPECT_NE(r.output.find("impcensus: 3 SDK functions called from main written to " + dir + "/census.tsv\n"),
            std::string::npos)
      << r.output;
}

// Four short runs: no watch key at all, a table path that does not exist, no path and no build
// folder, and then the same settings with the table in place. A missing table turns the watch off
// and does not stop the game, so the second run still ends with code 0.
TEST(SeqWatchTitle, WatchOffOrNodeTablePaths) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("seq-title-off");
  ChildResult r = run_kzv({"--seconds", "0.3"}, base_env(dir));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // With the watch and the census not asked for, neither may write a single line.
  EXPECT_EQ(r.output.find("seq: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("impcensus: "), std::string::npos) << r.output;
  ChildResult missing = run_kzv({"--seconds", "0.3"}, {"KZV_GAME_DIR=" + kTitle, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1",
                                                       "KZV_GPU=null", "KZV_SEQ_WATCH=1", "KZV_SEQ_NODES=" + dir + "/none.tsv"});
  ASSERT_EQ(missing.exit_code, 0) << missing.output;
  EXPECT_NE(missing.output.find("seq: no " + dir + "/none.tsv (uv run tools/analisis/seq_nodes.py): watch off\n"),
            std::string::npos)
      << missing.output;
  // Without KZV_SEQ_NODES the table of the game's version is looked for under build/ of the
  // working folder.
  const std::vector<std::string> plain = {"KZV_GAME_DIR=" + kTitle, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1",
                                          "KZV_GPU=null", "KZV_SEQ_WATCH=1"};
  // The third argument is the working folder of the run, which is where build/ is looked for. The
  // settings leave out KZV_SEQ_NODES on purpose.
  ChildResult none = run_kzv({"--seconds", "0.3"}, plain, dir);
  EXPECT_NE(none.output.find("seq: no build/seq_nodes-180.tsv (uv run tools/analisis/seq_nodes.py): watch off\n"),
            std::string::npos)
      << none.output;
  // Done only after the run above, so that the same settings are tried without the table and then
  // with it.
  mkdir((dir + "/build").c_str(), 0755);
  const std::string table = slurp(kTitle + "/seq_nodes-180.tsv");
  FILE *f = fopen((dir + "/build/seq_nodes-180.tsv").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(table.data(), 1, table.size(), f);
  fclose(f);
  ChildResult found = run_kzv({"--seconds", "0.3"}, plain, dir);
  // KZV_FN_WATCH is not set here, hence 0 functions, where the first test has 1.
  EXPECT_NE(found.output.find("seq: watching 14 sequence nodes and 0 functions"), std::string::npos) << found.output;
}

// A client of the running game's socket gets a reply to each command.
TEST(SeqWatchTitle, SocketClientGetsTheReplies) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("seq-title-ctl");
  const std::string run = dir + "/run";
  // The folder is open to its owner alone, as is usual for a runtime folder. Giving it as
  // XDG_RUNTIME_DIR keeps the socket apart from that of any other running game.
  mkdir(run.c_str(), 0700);
  std::vector<std::string> env = base_env(dir);
  for (const char *kv : {"KZV_SEQ_WATCH=1", "KZV_SEQ_UNTIL=ReadyRace", "KZV_SEQ_EXIT=2", "KZV_CTL=tools/kzv-e2e"})
    env.push_back(kv);
  env.push_back("XDG_RUNTIME_DIR=" + run);
  ChildResult r;
  // run_kzv returns only when the program has ended, so it needs a thread of its own while this
  // one plays the client. r belongs to that thread until the join.
  std::thread game([&] { r = run_kzv({}, env); });
  // KZV_CTL says tools/kzv-e2e, but just its last part names the socket, which is made in kzv/
  // under the runtime folder.
  const std::string sock = run + "/kzv/kzv-e2e";
  int c = -1;
  // The socket is there only once the game has got that far, so the connect is tried again each
  // millisecond, for 20 seconds or somewhat more.
  for (int i = 0; i < 20000 && c < 0; ++i) {
    c = plat_ctl_connect(sock.c_str());
    if (c < 0) plat_sleep_ns(1000000);
  }
  // The game is running once main's first bytes can be written out.
  const std::string mem = dir + "/main.bin";
  // Address and size are hex: 40 is 64 bytes, the size checked at the end.
  const std::string probe = "mem 7000000000 40 " + mem + "\n";
  struct stat st;
  bool sent = c >= 0;
  // The command fails while main is not loaded yet, so it is sent again every 2 ms until the file
  // appears. A failed write clears sent and ends the loop, and without a connection it never
  // starts.
  for (int i = 0; sent && i < 20000 && stat(mem.c_str(), &st) != 0; ++i) {
    sent = plat_ctl_write(c, probe.data(), probe.size());
    plat_sleep_ns(2000000);
  }
  // Sent in one write, so the reader has to split the text at the newlines. Refused, malformed and
  // unknown commands stand between good ones to show that a bad one does not stop those after it.
  // Each pause or step is followed by a resume, so the game is not left frozen.
  const std::string cmds = "frame\nshot " + dir + "/shot.png\ndump " + dir + "/dump\nflight\npress 10 A 5\ncapture " +
                           dir + "/cap\nseq\nmem 7fffffffffffffff 10 " + mem + "2\nflights\npause\nresume\nscreen " + dir +
                           "/screen.png\nscreens 2 " + dir + "/series\ntex 0x7000000000\nvram\ntrim 16\nstep 2\nresume\n"
                           "focus 0\nfocus 1\n";
  sent = sent && plat_ctl_write(c, cmds.data(), cmds.size());
  plat_ctl_hangup(c);
  // The join comes before the ASSERT lines: they return from the test when they fail, and
  // destroying a thread that was not joined would end the whole test program.
  game.join();
  ASSERT_TRUE(sent) << r.output;
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Each reply is looked for in the whole output, in no fixed order. Paths and numbers given in
  // the command come back in the reply, so it can be matched to its command.
  for (const std::string &line : {
           "ctl: reading commands from " + sock + "\n",
           std::string("ctl: frame "),
           "ctl: shot " + dir + "/shot.png queued at frame ",
           "ctl: dump " + dir + "/dump queued at frame ",
           std::string("ctl: flight refused: KZV_FLIGHT is off\n"),
           std::string("ctl: press 10 A 5 queued at frame "),
           std::string("ctl: capture refused: the run needs KZV_CAPTURE=1\n"),
           std::string("ctl: seq"),
           "ctl: mem 0x7000000000: 64 bytes to " + mem + "\n",
           "ctl: mem 7fffffffffffffff 10 " + mem + "2: needs ADDR SIZE PATH (hex) and a writable path\n",
           std::string("ctl: unknown command: flights\n"),
           "ctl: screen " + dir + "/screen.png queued at frame ",
           "ctl: screens 2 " + dir + "/series queued at frame ",
           std::string("ctl: tex 0x7000000000: "),  // the texture report's own line
           std::string("ctl: vram at frame "),
           std::string("ctl: trim 16 MiB at frame "),
           std::string("freeze: frozen after the next frames\n"),
           std::string("freeze: running\n"),
           std::string("ctl: focus 0 at frame "),
           std::string("ctl: focus 1 at frame "),
       })
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  // The bytes of main's start: the module file's header as loaded.
  const std::string bytes = slurp(mem);
  EXPECT_EQ(bytes.size(), 64u);
  // The refused mem command must not have left a file behind.
  EXPECT_NE(stat((mem + "2").c_str(), &st), 0);
}

}  // namespace
