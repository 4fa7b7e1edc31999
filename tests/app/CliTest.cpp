// The built twinsweep-cli run on fixture trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "CliRun.h"
#include "TempTree.h"
#include "TwinsweepVersion.h"
#include "dupes/FileList.h"

using namespace cli_test;

namespace {

// 2021-06-01 12:00:02 in Berlin (the tests run with TZ=Europe/Berlin).
constexpr int64_t T1 = 1622541602;
// One day later, still in summer time, so it prints as 02.06.2021 12:00:02.
constexpr int64_t T2 = T1 + 86400;

// Copies of one name sit at different depths, so the breadth-first order fixes their order.
void Fixture(TTempTree& t) {
  // Names are compared without case, so the six zip files make three names, and only.zip has no
  // second copy: a search for *.zip ends in "2 / 6". The copies of a.zip agree in size and time,
  // while those of b.zip differ in size, so checks on both leave "1 / 6". The two notes show that
  // the mask keeps other files out of both numbers.
  t.Add({{"b.zip", 10, T1},
         {"1/B.ZIP", 20, T2},
         {"1/2/b.zip", 30, T1},
         {"a.zip", 5, T1},
         {"1/a.zip", 5, T1},
         {"only.zip", 1, T1},
         {"1/note.txt", 1, T1},
         {"2/note.txt", 1, T1}});
}

// The identity fields of a JSON copy, from the file itself.
std::string IdentityJson(const std::string& APath) {
  struct stat st {};
  // Device and inode differ from run to run, so the expected text is read from the disk. The file
  // must still exist at the call, or both come out as 0.
  lstat(APath.c_str(), &st);
  return ", \"dev\": " + std::to_string(st.st_dev) + ", \"ino\": " + std::to_string(st.st_ino);
}

// The start folder's fields that close a JSON report.
std::string RootJson(const std::string& APath) {
  struct stat st {};
  // Unlike a copy, the start folder is looked up with stat, which follows a link. APath goes into
  // the text unescaped, so it must hold nothing that JSON would escape.
  stat(APath.c_str(), &st);
  return ", \"root\": \"" + APath + "\", \"root_dev\": " + std::to_string(st.st_dev) +
         ", \"root_ino\": " + std::to_string(st.st_ino);
}

}  // namespace

TEST(Cli, PrintsTheNamesInListOrderWithTheNewestCopyFirstAndTheCounter) {
  TTempTree t;
  Fixture(t);
  TRun r = RunCli({"--mask", "*.zip", t.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Copies stand in reverse order of discovery, the deepest first, not in order of time: 1/2/b.zip
  // of T1 comes before 1/B.ZIP of T2. In the counter 2 is the names listed and 6 the zip files
  // recorded, only.zip among them.
  EXPECT_EQ(r.Out,
            "A.ZIP\n"
            "5\t01.06.2021 12:00:02\t" +
                t / "1/a.zip" +
                "\t\n"
                "5\t01.06.2021 12:00:02\t" +
                t / "a.zip" +
                "\t\n"
                "B.ZIP\n"
                "30\t01.06.2021 12:00:02\t" +
                t / "1/2/b.zip" +
                "\t\n"
                "20\t02.06.2021 12:00:02\t" +
                t / "1/B.ZIP" +
                "\t\n"
                "10\t01.06.2021 12:00:02\t" +
                t / "b.zip" +
                "\t\n"
                "2 / 6\n");
  EXPECT_EQ(r.Err, "");
}

TEST(Cli, ChecksAndTheMinimumApplyAsInTheWindow) {
  TTempTree t;
  Fixture(t);
  // Time and size must agree: only A.ZIP remains; b.zip's copies differ in size.
  TRun r = RunCli({"--check-time", "--check-size", "--mask=*.zip", t.Root()});
  // The name line must come first, which also shows that no other name stands before it.
  EXPECT_EQ(r.Out.substr(0, 6), "A.ZIP\n");
  EXPECT_NE(r.Out.find("1 / 6\n"), std::string::npos);
  TTempTree big;
  // The minimum is inclusive and counts 1024 bytes to the KB: 2048 bytes just pass "2", 1000 do
  // not. The small copy is not recorded at all, so the counter says 2 rather than 3.
  big.Add({{"x.bin", 2048, T1}, {"1/x.bin", 1000, T1}, {"2/x.bin", 4096, T1}});
  r = RunCli({"--min-kb", "2", big.Root()});
  EXPECT_NE(r.Out.find("1 / 2\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find(big / "1/x.bin"), std::string::npos);
}

TEST(Cli, JsonKeepsEveryByteOfANameThatIsNotUtf8) {
  TTempTree t;
  // The byte E9 alone is not valid UTF-8. JSON carries it as the lone surrogate U+DC00 plus the
  // byte, DCE9, from which a reader can get the byte back. The third name has a single copy, so it
  // adds to "recorded" but is not listed.
  t.Add({{"caf\xe9.txt", 3, T1}, {"d/caf\xe9.txt", 4, T1}, {"q\"\\.txt", 0, T1}});
  TRun r = RunCli({"--format", "json", t.Root()});
  EXPECT_EQ(r.Status, 0);
  const std::string root = t.Root();
  // The whole report is compared, so a change in field order, spacing or line breaks fails here.
  // The time appears three ways: local, ISO with the summer offset of +02:00, and T1 followed by
  // nine zeros as nanoseconds.
  EXPECT_EQ(
      r.Out,
      "{\"listed\": 1, \"recorded\": 3, \"skipped\": 0, \"skipped_folders\": [], \"complete\": true, "
      "\"names\": [\n"
      "  {\"name\": \"CAF\\udce9.TXT\", \"copies\": [\n"
      "    {\"size\": 4, \"time\": \"01.06.2021 12:00:02\", \"time_iso\": \"2021-06-01T12:00:02+02:00\", "
      "\"mtime_ns\": 1622541602000000000, \"path\": \"" +
          root + "/d/caf\\udce9.txt\", \"flag\": \"\"" + IdentityJson(t / "d/caf\xe9.txt") +
          "},\n"
          "    {\"size\": 3, \"time\": \"01.06.2021 12:00:02\", \"time_iso\": \"2021-06-01T12:00:02+02:00\", "
          "\"mtime_ns\": 1622541602000000000, \"path\": \"" +
          root + "/caf\\udce9.txt\", \"flag\": \"\"" + IdentityJson(t / "caf\xe9.txt") +
          "}\n"
          "  ]}\n"
          "]" +
          RootJson(root) + "}\n");
  TTempTree empty;
  TRun none = RunCli({"--format", "json", empty.Root()});
  // With nothing listed the array closes on the same line and the fields of the start folder are
  // absent.
  EXPECT_EQ(none.Out,
            "{\"listed\": 0, \"recorded\": 0, \"skipped\": 0, \"skipped_folders\": [], \"complete\": true, "
            "\"names\": []}\n");
}

TEST(Cli, UsageErrorsGiveStatus2AndNothingOnStandardOutput) {
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  };
  // Each case gives only a part of the message that identifies the mistake; the loop below checks
  // what all messages share. The thread counts 0 and 257 lie just outside the range of 1 to 256. A
  // shortened option is reported by its full name, as "--thr=two" shows, while an ambiguous one is
  // repeated as typed with its candidates.
  const Case cases[] = {
      // The minimum is plain decimal, 0 or more: no sign, no hex, no blanks.
      {{"--min-kb", "abc", "/tmp"}, "twinsweep-cli: invalid value 'abc' for '--min-kb' (a whole number"},
      {{"--min-kb", "99999999999", "/tmp"}, "invalid value '99999999999' for '--min-kb'"},
      {{"--min-kb", "-1", "/tmp"}, "invalid value '-1' for '--min-kb'"},
      {{"--min-kb=+5", "/tmp"}, "invalid value '+5' for '--min-kb'"},
      {{"--min-kb", "0x10", "/tmp"}, "invalid value '0x10' for '--min-kb'"},
      {{"--min-kb", "$10", "/tmp"}, "invalid value '$10' for '--min-kb'"},
      {{"--min-kb", " 10", "/tmp"}, "invalid value ' 10' for '--min-kb'"},
      {{"--min-kb", "10 ", "/tmp"}, "invalid value '10 ' for '--min-kb'"},
      {{"--min-kb=", "/tmp"}, "invalid value '' for '--min-kb'"},
      {{}, "missing folder"},
      {{"/a", "/b"}, "one folder only"},
      {{"--bogus", "/tmp"}, "unknown option '--bogus'"},
      {{"--format", "xml", "/tmp"}, "unknown format 'xml'"},
      {{"/tmp", "--mask"}, "option '--mask' needs a value"},
      // Every message names the argument as given.
      {{"-xyz", "/tmp"}, "twinsweep-cli: unknown option '-xyz'\n"},
      {{"--bogus=1", "/tmp"}, "unknown option '--bogus'"},
      {{"--check", "/tmp"}, "option '--check' is ambiguous; possibilities: '--check-time' '--check-size'\n"},
      {{"--m=*.zip", "/tmp"}, "option '--m' is ambiguous; possibilities: '--mask' '--min-kb' '--match'\n"},
      {{"--check-time=maybe", "/tmp"}, "invalid value 'maybe' for '--check-time' (1 or 0)"},
      {{"--help=1"}, "option '--help' takes no value"},
      {{"--threads", "0", "/tmp"}, "invalid thread count '0' for '--threads' (1 to 256)"},
      {{"--threads", "257", "/tmp"}, "invalid thread count '257' for '--threads' (1 to 256)"},
      {{"--threads", "1000000", "/tmp"}, "invalid thread count '1000000' for '--threads' (1 to 256)"},
      {{"--thr=two", "/tmp"}, "invalid thread count 'two' for '--threads'"},
      {{"--format"}, "option '--format' needs a value"},
      {{"/tmp", "--", "--mask=*.zip"}, "one folder only, not '--mask=*.zip'"},
      {{"--keep", "biggest", "/tmp"}, "unknown rule 'biggest' for '--keep'"},
      {{"--keep", "newest,oldest,first", "/tmp"}, "not more"},
      {{"--trash", "/tmp"}, "'--trash' and '--delete' need '--keep'"},
      {{"--keep=first", "--trash", "--delete", "/tmp"}, "cannot be used together"},
      {{"--keep=first", "--dry-run", "/tmp"}, "'--dry-run' needs"},
      {{"--same-content", "/tmp"}, "'--same-content' needs"},
      {{"--apply", "r.json", "/tmp", "--trash"}, "'--apply' takes no folder"},
      {{"--apply", "r.json"}, "'--apply' needs '--trash' or '--delete'"},
      {{"--apply", "r.json", "--keep=first", "--trash"}, "no '--keep' options"},
  };
  for (const auto& c : cases) {
    TRun r = RunCli(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Err;
    // A script that reads the output must not take part of an error for a result, so the message
    // goes to standard error alone.
    EXPECT_EQ(r.Out, "") << c.Err;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Err.ends_with("\nTry 'twinsweep-cli --help' for more information.\n")) << r.Err;
  }
}

// Every accepted spelling of an option has the same effect as the plain one.
TEST(Cli, OptionsAreReadTheGnuWay) {
  TTempTree t;
  Fixture(t);
  TTempTree cwd;
  // The folder's name looks like an option. It is given relative to the current folder, since an
  // absolute path would begin with a slash and prove nothing.
  cwd.Add({{"-dash/a.zip", 1, T1}, {"-dash/1/a.zip", 1, T1}});
  // Only the counter is compared: it drops from 2 names to 1 exactly when both checks are on, so
  // it shows whether an option took effect. With "--check-time --check-time=0" the later value
  // must win to give "2 / 6".
  const std::string zips = "2 / 6\n", bothChecks = "1 / 6\n";
  struct Case {
    std::vector<std::string> Args;
    std::string Counter;
  };
  const Case cases[] = {
      {{"--mask", "*.zip", t.Root()}, zips},
      {{"--mask=*.zip", t.Root()}, zips},
      {{"--mas", "*.zip", t.Root()}, zips},
      {{"--mas=*.zip", t.Root()}, zips},
      {{t.Root(), "--mask", "*.zip"}, zips},
      {{"--mask=*.zip", "--check-t", "--check-s", t.Root()}, bothChecks},
      {{"--mask=*.zip", "--check-time=1", "--check-size=yes", t.Root()}, bothChecks},
      {{"--mask=*.zip", "--check-time", "--check-time=0", "--check-size=off", t.Root()}, zips},
      {{"--mask=*.zip", "--threads=1", t.Root()}, zips},
      {{"--mask=*.zip", "--threads", "4", t.Root()}, zips},
      {{"--mask=*.zip", "--no-p", "--min=0", t.Root()}, zips},
      // "--" ends the options: a folder may begin with "-".
      {{"--mask=*.zip", "--", "-dash"}, "1 / 2\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.Args) shown += a + " ";
    // The prefix is a shell command run before the program, and it applies to every case; those
    // with an absolute folder are not affected by it.
    TRun r = RunCli(c.Args, "cd " + Quote(cwd.Root()) + " && ");
    EXPECT_EQ(r.Status, 0) << shown << r.Err;
    EXPECT_EQ(r.Err, "") << shown;
    // Stops at an output shorter than the counter, where the subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(r.Out.size(), c.Counter.size()) << shown;
    EXPECT_EQ(r.Out.substr(r.Out.size() - c.Counter.size()), c.Counter) << shown << r.Out;
  }
  TRun json = RunCli({"--fo=json", "--mask=*.zip", t.Root()});
  EXPECT_TRUE(json.Out.starts_with("{\"listed\": 2, \"recorded\": 6, \"skipped\": 0, ")) << json.Out;
  // Without "--" before it the same word is read as an option, even though a folder of that name
  // exists.
  TRun dashed = RunCli({"-dash"}, "cd " + Quote(cwd.Root()) + " && ");
  EXPECT_EQ(dashed.Status, 2);
  EXPECT_NE(dashed.Err.find("unknown option '-dash'"), std::string::npos) << dashed.Err;
}

TEST(Cli, HelpAndVersion) {
  EXPECT_EQ(RunCli({"--version"}).Out, "twinsweep-cli " TWINSWEEP_VERSION "\n");
  EXPECT_EQ(RunCli({"-V"}).Out, "twinsweep-cli " TWINSWEEP_VERSION "\n");
  // Help that was asked for is a result: it goes to standard output with status 0, unlike the hint
  // after a usage error.
  for (const char* help : {"--help", "-h"}) {
    TRun h = RunCli({help});
    EXPECT_EQ(h.Status, 0) << help;
    EXPECT_NE(h.Out.find("Usage: twinsweep-cli"), std::string::npos) << help;
  }
}

// Help, version and the result into a full or a closed output: a failure, said with the
// system's reason, never a silent success.
TEST(Cli, AnOutputThatCannotBeWrittenIsAFailureWithTheReason) {
  TTempTree t, io;
  Fixture(t);
  const struct {
    std::vector<std::string> Args;
    const char* What;
  } runs[] = {{{"--help"}, "help"},
              {{"-V"}, "version"},
              {{"--mask=*.zip", t.Root()}, "result"},
              {{"--format=json", t.Root()}, "result"}};
  // Each write to /dev/full fails with ENOSPC, as on a full disk. The shell's ">&-" starts the
  // program with no descriptor 1 at all, so a write there gives EBADF.
  const struct {
    const char* Redirect;
    int Errno;
  } outputs[] = {{">/dev/full", ENOSPC}, {">&-", EBADF}};
  for (const auto& run : runs) {
    for (const auto& output : outputs) {
      // The command is built here because RunCli sends standard output to a file of its own, which
      // would undo the redirection under test.
      std::string cmd = Quote(TWINSWEEP_CLI);
      for (const auto& a : run.Args) cmd += " " + Quote(a);
      cmd += std::string(" ") + output.Redirect + " 2>" + Quote(io / "err") + " </dev/null";
      const int st = std::system(cmd.c_str());
      SCOPED_TRACE(cmd);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
      // The whole text is compared, so the failure must be reported once, with the right word for
      // what was lost.
      EXPECT_EQ(ReadAll(io / "err"), std::string("twinsweep-cli: cannot write the ") + run.What + ": " +
                                         strerror(output.Errno) + "\n");
    }
  }
}

// The folder and the mask are taken byte for byte: a blank is part of a name.
TEST(Cli, TheFolderAndTheMaskAreTakenExactlyAsGiven) {
  TTempTree t;
  // Each pair is built so that trimming would show in the numbers. The folder "x " holds three
  // files and "x" two, so a trimmed folder would end in "1 / 2". Under y two names begin with a
  // blank and three do not, so a trimmed mask would end in "1 / 3".
  t.Add({{"x/a.zip", 1, T1},
         {"x/1/a.zip", 1, T1},
         {"x /b.zip", 1, T1},
         {"x /1/b.zip", 1, T1},
         {"x /2/b.zip", 1, T1},
         {"y/ a.zip", 1, T1},
         {"y/1/ a.zip", 1, T1},
         {"y/a.zip", 1, T1},
         {"y/1/a.zip", 1, T1},
         {"y/2/a.zip", 1, T1}});
  TRun blank = RunCli({t / "x "});
  EXPECT_EQ(blank.Status, 0) << blank.Err;
  EXPECT_TRUE(blank.Out.ends_with("1 / 3\n")) << blank.Out;
  EXPECT_NE(blank.Out.find("B.ZIP\n"), std::string::npos) << blank.Out;
  // The leading blank turns the absolute path into a relative one that does not exist. Dropping it
  // would find the folder x and succeed.
  TRun missing = RunCli({" " + t / "x"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Err,
            "twinsweep-cli: cannot read the folder ' " + t / "x" + "': " + strerror(ENOENT) + "\n");
  TRun mask = RunCli({"--mask", " a.zip", t / "y"});
  EXPECT_EQ(mask.Status, 0) << mask.Err;
  EXPECT_EQ(mask.Out, " A.ZIP\n1\t01.06.2021 12:00:02\t" + t / "y/1/ a.zip" + "\t\n1\t01.06.2021 12:00:02\t" +
                          t / "y/ a.zip" + "\t\n1 / 2\n");
}

// The progress line counts in words that agree with the number.
TEST(Cli, ProgressSaysOneFolderAndOneName) {
  TTempTree t;
  // The names differ only in case and lie in one folder, which gives one folder, two files and one
  // name in a single search.
  t.Add({{"a.zip", 1, T1}, {"A.ZIP", 1, T1}});
  TRun r = RunCli({"--progress", t.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The escape sequence erases the rest of the terminal line, so a shorter progress text leaves
  // nothing of a longer one behind.
  EXPECT_NE(r.Err.find("\033[K1 folder, 2 files recorded, 1 name listed"), std::string::npos) << r.Err;
}

TEST(Cli, AnUnreadableSubFolderIsSkipped) {
  // Root can read a folder whatever its mode, so the program must run as another user, and only
  // root can switch to one.
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv";
  TTempTree t;
  t.Add({{"a.zip", 1, T1}, {"open/a.zip", 1, T1}, {"closed/a.zip", 1, T1}});
  // The other user needs to enter the temporary folder and open/, or the search would fail at its
  // start instead of skipping one folder. Mode 0700 then shuts out everyone but root.
  chmod(t.Root().c_str(), 0755);
  chmod((t / "open").c_str(), 0755);
  chmod((t / "closed").c_str(), 0700);
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  TRun r = RunCli({t.Root()}, nobody);
  // A folder that cannot be read below the start is no failure of the search: the status stays 0
  // and the rest is listed.
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "A.ZIP\n1\t01.06.2021 12:00:02\t" + t / "open/a.zip" + "\t\n1\t01.06.2021 12:00:02\t" +
                       t / "a.zip" + "\t\n1 / 2\n");
  // ... but never silently: each folder is named with the reason, as find does, and counted.
  EXPECT_EQ(r.Err, "twinsweep-cli: cannot read '" + t / "closed" + "': " + strerror(EACCES) +
                       "\ntwinsweep-cli: 1 folder could not be read\n");
  TRun json = RunCli({"--format=json", "--progress", t.Root()}, nobody);
  // "complete" stays true, since it tells whether the search was stopped; "skipped" and the list
  // of folders tell what could not be read.
  EXPECT_TRUE(
      json.Out.starts_with("{\"listed\": 1, \"recorded\": 2, \"skipped\": 1, \"skipped_folders\": [\"" +
                           t / "closed" + "\"], \"complete\": true, \"names\": "))
      << json.Out;
  EXPECT_NE(json.Err.find(", 1 unreadable, 2 files recorded"), std::string::npos) << json.Err;
  EXPECT_NE(json.Err.find("twinsweep-cli: 1 folder could not be read\n"), std::string::npos) << json.Err;
}

namespace {

// The text report read back as the README describes it: a line without a tab is a name, a
// line "size<TAB>time<TAB>path<TAB>flag" is a copy of the name above, the last line is the counter;
// \\, \n, \t, \r and \xNN are undone in names and paths.
using TCopyLine = std::tuple<std::string, std::string, std::string, std::string>;  // name, size, time, path

std::string Unescape(std::string_view A) {
  std::string r;
  // Escapes are undone from left to right in one pass, so a backslash once produced is never read
  // again: the text back\\x41slash gives one backslash followed by x41, not the letter A. For \x
  // the two hex digits are taken as one byte, and the index moves past them. A backslash at the
  // very end becomes "?" and fails as an unknown escape.
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i] != '\\') {
      r += A[i];
      continue;
    }
    const char c = i + 1 < A.size() ? A[++i] : '?';
    switch (c) {
      case '\\':
        r += '\\';
        break;
      case 'n':
        r += '\n';
        break;
      case 't':
        r += '\t';
        break;
      case 'r':
        r += '\r';
        break;
      case 'x':
        r += static_cast<char>(std::stoi(std::string(A.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      default:
        ADD_FAILURE() << "unknown escape in " << A;
    }
  }
  return r;
}

std::set<TCopyLine> ParseText(const std::string& AOut, std::string& ACounter) {
  std::set<TCopyLine> copies;
  std::string name;
  std::istringstream in(AOut);
  for (std::string line; std::getline(in, line);) {
    const size_t tab1 = line.find('\t');
    if (tab1 == std::string::npos) {
      // Each line without a tab is stored as both the current name and the counter. The last such
      // line is the real counter, and no copy follows it, so it never serves as a name.
      name = ACounter = line;
      continue;
    }
    const size_t tab2 = line.find('\t', tab1 + 1);
    // A line that has one tab must have at least three. A raw tab or line break from a file name
    // would shift these fields, and the set would no longer match.
    EXPECT_NE(tab2, std::string::npos) << line;
    const size_t tab3 = line.find('\t', tab2 + 1);  // the flag follows the path
    EXPECT_NE(tab3, std::string::npos) << line;
    // The set ignores order and repeated lines, so callers compare which copies are reported, not
    // how they are sorted.
    copies.insert({Unescape(name), line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                   Unescape(line.substr(tab2 + 1, tab3 - tab2 - 1))});
  }
  return copies;
}

}  // namespace

// Names that carry line breaks, tabs, a forged copy line, backslashes, terminal controls
// and bytes that are not UTF-8: the text reads back as exactly the true copies.
TEST(Cli, TextOutputCannotBeForgedByFileNames) {
  // One literal is split after \x9b because a hex escape in C++ takes all the digits that follow
  // and would swallow "31". The names with a backslash before n or x41 already look like escapes,
  // so they come back right only if the backslash itself is escaped. The bytes ED B2 80 would
  // encode the surrogate U+DC80, which UTF-8 does not allow.
  const std::string forged[] = {
      "x.zip\n5\t01.06.2021 12:00:02\tfake.zip",  // a fake copy line after a name line
      "tab\tname",
      "cr\rline",
      "back\\nslash",
      "back\\x41slash",
      "\x1b]0;title\x07\x1b[2Jclear",  // a window title and a cleared screen
      "caf\xe9",
      "c1\xc2\x9b"
      "31mcsi",
      "lone\xed\xb2\x80surrogate",
      "grüße",
  };
  TTempTree t;
  std::set<TCopyLine> expected;
  for (const std::string& n : forged) {
    t.AddFile(n, 1, T1);
    // The second copy makes the name a listed one, and its other size tells the two lines apart.
    t.AddFile("d/" + n, 2, T1);
    expected.insert({TFileList::KeyOf(n), "1", "01.06.2021 12:00:02", t / n});
    expected.insert({TFileList::KeyOf(n), "2", "01.06.2021 12:00:02", t / ("d/" + n)});
  }
  t.AddFile("single.zip", 1, T1);
  TRun r = RunCli({t.Root()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string counter;
  EXPECT_EQ(ParseText(r.Out, counter), expected) << r.Out;
  // Ten names with two copies each and the single file make "10 / 21". A forged line taken for a
  // name would raise the first number.
  EXPECT_EQ(counter, std::to_string(std::size(forged)) + " / " + std::to_string(expected.size() + 1));
  // Nothing a terminal acts on reaches it; valid UTF-8 is printed as it is.
  for (size_t i = 0; i < r.Out.size(); ++i) {
    const unsigned char b = r.Out[i];
    // Line breaks and tabs are allowed here because the report uses them itself; ParseText shows
    // that none of them came from a name.
    EXPECT_TRUE(b == '\n' || b == '\t' || (b >= 0x20 && b != 0x7F)) << "byte " << int(b) << " at " << i;
    // In UTF-8 the bytes C2 80 to C2 9F are the control characters U+0080 to U+009F, among them
    // the one that starts a terminal sequence in a single character. They pass the check for
    // single bytes, so the pair is looked at; from C2 A0 on the characters are harmless to a
    // terminal.
    if (b == 0xC2 && i + 1 < r.Out.size()) {
      EXPECT_GE(static_cast<unsigned char>(r.Out[i + 1]), 0xA0) << i;
    }
  }
  // Only ASCII letters are raised in the name line: ü and ß stay as they are, and valid UTF-8 is
  // not escaped.
  EXPECT_NE(r.Out.find("GRüßE\n"), std::string::npos);
}

TEST(Cli, AFolderThatCannotBeWalkedIsAnErrorNamingItAndTheReason) {
  TTempTree t;
  t.Add({{"file.zip", 1, T1}, {"closed/a.zip", 1, T1}, {"closed/1/a.zip", 1, T1}});
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  const std::string enoent = strerror(ENOENT), enotdir = strerror(ENOTDIR);
  struct Case {
    std::string Dir, Reason, Prefix = "";
  };
  // An empty folder name and one of blanks count as missing folders, not as the current one. The
  // other entries exist but are no folders, with and without a slash at the end.
  std::vector<Case> cases = {
      {t / "missing", enoent},   {t / "missing/sub", enoent}, {"", enoent},          {"   ", enoent},
      {t / "file.zip", enotdir}, {t / "file.zip/", enotdir},  {t / "fifo", enotdir},
  };
  // The folder without permission can be tried only where the test may become another user, so
  // this case is added rather than the whole test skipped.
  if (getuid() == 0 && std::system("command -v setpriv >/dev/null") == 0) {
    chmod(t.Root().c_str(), 0755);
    chmod((t / "closed").c_str(), 0700);
    cases.push_back({t / "closed", strerror(EACCES), "setpriv --reuid=65534 --regid=65534 --clear-groups "});
  }
  for (const Case& c : cases) {
    // A FIFO must not make the program wait for a writer.
    TRun r = RunCli({c.Dir}, "timeout 20 " + c.Prefix);
    // Were the program to hang on the FIFO, timeout would end it with status 124, which fails here
    // instead of blocking the suite.
    EXPECT_EQ(r.Status, 2) << c.Dir;
    EXPECT_EQ(r.Out, "") << c.Dir;
    EXPECT_EQ(r.Err, "twinsweep-cli: cannot read the folder '" + c.Dir + "': " + c.Reason + "\n");
  }
}

namespace {

// Enough copies for a report of several pages.
void ManyCopies(TTempTree& t, int AFolders, int ANames) {
  // Every folder holds the same names, so each name has AFolders copies. 3 folders of 60 names
  // give 180 files, 20 of 5 give 100.
  for (int d = 0; d < AFolders; ++d)
    for (int n = 0; n < ANames; ++n)
      t.AddFile("d" + std::to_string(d) + "/n" + std::to_string(n) + ".zip", 1, T1);
}

}  // namespace

TEST(Cli, AStopSignalWhileTheResultIsWrittenStillGivesTheWholeResult) {
  TTempTree t;
  ManyCopies(t, 3, 60);
  const std::vector<std::string> args{"--format=json", "--no-progress", t.Root()};
  const TRun whole = RunCli(args);
  ASSERT_EQ(whole.Status, 0);
  // The pipes of TChild hold one page, so a result longer than three pages cannot fit, and the
  // program must block in a write while the test does not read.
  ASSERT_GT(whole.Out.size(), 3 * 4096u);
  // The statuses are 128 plus the signal's number: 2 for SIGINT, 15 for SIGTERM.
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    // A write that has not written a byte yet when the signal comes, and one cut short.
    for (const bool startsFull : {true, false}) {
      TChild c(args, startsFull ? STDOUT_FILENO : -1);
      // Both conditions are needed: being in a write does not yet mean that it waits, and a full
      // pipe does not mean that the program has come back to write more. Only with both is the
      // signal sure to meet a blocked write.
      ASSERT_TRUE(TChild::WaitFor([&] { return c.Writing(STDOUT_FILENO) && c.OutputFull(); }));
      // Without a handler in place the signal would simply kill the program, and the statuses
      // below would mean nothing.
      ASSERT_TRUE(c.Catches(signal));
      kill(c.Pid, signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader still sleeps
      std::string out, err;
      const int st = c.Finish(out, err);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == status) << signal << ": " << st << " " << err;
      // Filler is what the test itself put in the pipe, and is empty in the second case. After it
      // the result must follow without a gap or a repeated part, whether the signal came before
      // the first byte or after some had been written.
      EXPECT_EQ(out, c.Filler + whole.Out) << signal;
      EXPECT_EQ(err, "") << signal;
    }
  }
}

TEST(Cli, ASecondCtrlCEndsTheProgramAtOnce) {
  TTempTree t;
  ManyCopies(t, 3, 60);
  TChild c({"--no-progress", t.Root()});
  // The program is held in a write so that it is still there for the second signal; the first
  // alone would let it finish.
  ASSERT_TRUE(TChild::WaitFor([&] { return c.Writing(STDOUT_FILENO) && c.OutputFull(); }));
  kill(c.Pid, SIGINT);
  // The first one is taken once the handler has given the signal back to its default.
  ASSERT_TRUE(TChild::WaitFor([&] { return !c.Catches(SIGINT); }));
  // Two signals of one kind sent together can merge into one, since they are not queued. That is
  // why the wait above comes between them.
  kill(c.Pid, SIGINT);
  std::string out, err;
  const int st = c.Finish(out, err);
  // The program must die of the signal itself, not exit with a status of 130, so that the parent
  // sees an interruption.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
}

TEST(Cli, CtrlCDuringTheWalkPrintsTheResultSoFar) {
  TTempTree t;
  ManyCopies(t, 20, 5);
  // The pipe for standard error starts full, so the program stops at its first progress line while
  // the walk has most of its work ahead. The signal then reaches it at a known point, not by luck
  // of timing.
  TChild c({"--progress", t.Root()}, STDERR_FILENO);
  // The walk waits in its first progress line.
  ASSERT_TRUE(TChild::WaitFor([&] { return c.Writing(STDERR_FILENO); }));
  ASSERT_TRUE(c.Catches(SIGINT));
  kill(c.Pid, SIGINT);
  std::string out, err;
  // Finish drains both pipes, which is also what lets the program go on from the blocked progress
  // line.
  const int st = c.Finish(out, err);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 130) << st;
  std::string counter;
  ParseText(out, counter);
  unsigned listed = 0, recorded = 0;
  // The output must still end in a well-formed counter, which ParseText hands over as the last
  // line without a tab.
  ASSERT_EQ(std::sscanf(counter.c_str(), "%u / %u", &listed, &recorded), 2) << out;
  // The tree holds 20 x 5 = 100 files, so a count of 100 would mean that the signal did not stop
  // the walk.
  EXPECT_LT(recorded, 100u) << "the walk went on to the end";
}

// JSON tells a stopped search from a finished one, whichever signal stopped it.
TEST(Cli, JsonSaysWhetherTheResultIsComplete) {
  TTempTree t;
  ManyCopies(t, 20, 5);
  // The same tree searched to its end gives the value to set against the stopped runs.
  const TRun whole = RunCli({"--format=json", t.Root()});
  EXPECT_NE(whole.Out.find(", \"complete\": true, "), std::string::npos) << whole.Out.substr(0, 200);
  for (const int signal : {SIGINT, SIGTERM}) {
    TChild c({"--format=json", "--progress", t.Root()}, STDERR_FILENO);
    ASSERT_TRUE(TChild::WaitFor([&] { return c.Writing(STDERR_FILENO); }));
    ASSERT_TRUE(c.Catches(signal));
    kill(c.Pid, signal);
    std::string out, err;
    const int st = c.Finish(out, err);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + signal) << st;
    // The report is closed properly and says itself that it is partial, so a reader who has only
    // the saved text can tell without the exit status.
    EXPECT_NE(out.find(", \"complete\": false, "), std::string::npos) << signal << out.substr(0, 200);
  }
}

TEST(Cli, ATreeDeeperThanThePathLimitIsWalkedCompletely) {
  TTempTree t;
  // The path of the deep file is far longer than a single system call accepts on Linux, so neither
  // the walk nor the check for a present file can use it whole.
  const std::string deep = t.AddDeepFolders("x", 10000, "d", "f.zip");
  t.AddFile("f.zip");
  TRun r = RunCli({"--mask", "*.zip", t.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The deep copy is listed with its whole path, and present (no "D" flag in JSON).
  EXPECT_NE(r.Out.find("\t" + deep + "\t\n"), std::string::npos);
  EXPECT_NE(r.Out.find("1 / 2\n"), std::string::npos);
  // The second run looks for the flag "D", which a deep copy would wrongly get if its long path
  // were looked up in one piece and failed.
  r = RunCli({"--format", "json", "--mask", "*.zip", t.Root()});
  EXPECT_EQ(r.Out.find("\"flag\": \"D\""), std::string::npos) << r.Out.substr(0, 300);
}

TEST(Cli, ContentGivesEachCopyTheLetterOfItsBytesInTextAndJson) {
  TTempTree t;
  // Depths fix the order: the copy found last (the deepest) first.
  const struct {
    const char* Path;
    const char* Bytes;
  } files[] = {{"x.zip", "hello"},       {"1/x.zip", "hello"}, {"1/2/x.zip", "hellO"},
               {"1/2/3/x.zip", "hello"}, {"y.zip", "abc"},     {"1/y.zip", "abcd"}};
  for (const auto& f : files) {
    // AddFile makes the file and the folders above it, which the stream below cannot do. Writing
    // the bytes then changes the time, so it is set back to T1 afterwards.
    t.AddFile(f.Path);
    std::ofstream(t / f.Path, std::ios::binary) << f.Bytes;
    const timespec times[2] = {{T1, 0}, {T1, 0}};
    utimensat(AT_FDCWD, (t / f.Path).c_str(), times, 0);
  }
  const std::string time = "\t01.06.2021 12:00:02\t";
  TRun r = RunCli({"--mask=*.zip", "--content", "--progress", t.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Letters are given within each name, in the order listed: the deepest "hello" is A, "hellO" is
  // B, and the two further "hello" are A again. Y.ZIP starts anew at A, and its sizes of 4 and 3
  // bytes are enough to tell its copies apart.
  EXPECT_EQ(r.Out,
            "X.ZIP\n"
            "5" +
                time + t / "1/2/3/x.zip" +
                "\t\tA\n"
                "5" +
                time + t / "1/2/x.zip" +
                "\t\tB\n"
                "5" +
                time + t / "1/x.zip" +
                "\t\tA\n"
                "5" +
                time + t / "x.zip" +
                "\t\tA\n"
                "Y.ZIP\n"
                "4" +
                time + t / "1/y.zip" +
                "\t\tA\n"
                "3" +
                time + t / "y.zip" +
                "\t\tB\n"
                "2 / 6\n");
  // The copies of a size no other copy has are not read: 4 x 5 bytes in all.
  EXPECT_NE(r.Err.find("comparing contents: 20 bytes read, 6 of 6 copies"), std::string::npos) << r.Err;

  // A copy that cannot be read (here: as nobody) has no letter but "?".
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv";
  // The folders must be open to the other user and the files readable, so that the one file with
  // mode 0 is the only copy that fails.
  for (const char* d : {"", "/1", "/1/2", "/1/2/3"}) chmod((t.Root() + d).c_str(), 0755);
  for (const auto& f : files) chmod((t / f.Path).c_str(), 0644);
  chmod((t / "1/2/3/x.zip").c_str(), 0);
  TRun json = RunCli({"--mask=*.zip", "--content", "--format=json", t.Root()},
                     "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  EXPECT_EQ(json.Status, 0) << json.Err;
  const std::string jtime =
      "\"time\": \"01.06.2021 12:00:02\", \"time_iso\": \"2021-06-01T12:00:02+02:00\", \"mtime_ns\": "
      "1622541602000000000, \"path\": \"";
  // The unreadable copy uses up no letter: "hellO" moves up to A and the remaining "hello" copies
  // become B. The same bytes can thus have another letter in another run, so letters compare only
  // within one report.
  EXPECT_NE(
      json.Out.find(
          "{\"name\": \"X.ZIP\", \"copies\": [\n"
          "    {\"size\": 5, " +
          jtime + t / "1/2/3/x.zip" + "\", \"flag\": \"\", \"content\": \"?\"" +
          IdentityJson(t / "1/2/3/x.zip") +
          "},\n"
          "    {\"size\": 5, " +
          jtime + t / "1/2/x.zip" + "\", \"flag\": \"\", \"content\": \"A\"" + IdentityJson(t / "1/2/x.zip") +
          "},\n"
          "    {\"size\": 5, " +
          jtime + t / "1/x.zip" + "\", \"flag\": \"\", \"content\": \"B\"" + IdentityJson(t / "1/x.zip") +
          "},\n"
          "    {\"size\": 5, " +
          jtime + t / "x.zip" + "\", \"flag\": \"\", \"content\": \"B\"" + IdentityJson(t / "x.zip") + "}\n"),
      std::string::npos)
      << json.Out;
}

TEST(Cli, ASearchThatRunsOutOfMemorySaysSoAndPrintsNoPartialResult) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer needs far more address space than the limits below allow, so the program would
  // not even start.
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#endif
  TTempTree t;
  // Ten folders with the same 1000 names make 10,000 files, enough for the search itself to run
  // into a limit that the start of the program still passes.
  for (int d = 0; d < 10; ++d)
    for (int f = 0; f < 1000; ++f) t.AddFile("d" + std::to_string(d) + "/file" + std::to_string(f) + ".zip");
  const TRun full = RunCli({"--no-progress", t.Root()});
  ASSERT_EQ(full.Status, 0);
  // Address space limits from too small to load the program to ample: each run either
  // gives the whole result or fails plainly, never a part of it or a crash.
  int failed = 0;
  // The limit is in KiB, set by the shell and inherited by the program. Stepping by 2000 from 4000
  // to 64000 avoids guessing where loading ends and the search begins to fail, which differs
  // between systems.
  for (int kb = 4000; kb <= 64000; kb += 2000) {
    const TRun r = RunCli({"--no-progress", t.Root()}, "ulimit -v " + std::to_string(kb) + "; ");
    const std::string at = "limit " + std::to_string(kb) + " KiB: " + r.Err;
    if (r.Status == 0) {
      EXPECT_EQ(r.Out, full.Out) << at;
    } else if (r.Status == 1) {
      EXPECT_EQ(r.Out, "") << at;
      // The exact message and the empty output show that the failure was handled; a crash would
      // end in another status and fail in the last branch.
      EXPECT_EQ(r.Err, "twinsweep-cli: not enough memory\n") << at;
      ++failed;
    } else {
      EXPECT_EQ(r.Status, 127) << at;  // the loader could not map the program
      EXPECT_EQ(r.Out, "") << at;
    }
  }
  // Without this the test would also pass if every limit were either too small to load the program
  // or ample.
  EXPECT_GT(failed, 0) << "no limit made the search itself run out of memory";
}

// ---------------------------------------------------------------------------------------
// The clean-up: verdicts, carrying them out, and saved reports applied later.

namespace {

void WriteFile(const std::string& APath, const std::string& AText) {
  // Truncating keeps the inode of an existing file and changes its time, which is how a test below
  // makes a file look changed since the search.
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
}

bool Exists(const std::string& APath) {
  struct stat st;
  // Because of lstat, a link counts as existing even if its target is gone.
  return lstat(APath.c_str(), &st) == 0;
}

// Three copies of a.txt (newest in new/, oldest in old/ and in reference/, whose path is
// longer) and two of b.txt.
void CleanupFixture(TTempTree& t) {
  // The sizes make the sums telling. Keeping the newest removes 3 + 3 + 5 = 11 bytes, and each
  // other rule used below gives a total of its own.
  t.Add({{"old/a.txt", 3, T1},
         {"new/a.txt", 3, T2},
         {"reference/a.txt", 3, T1},
         {"old/b.txt", 5, T1},
         {"new/b.txt", 6, T2}});
}

}  // namespace

TEST(CliCleanup, VerdictsAreReportedAndNothingIsTouchedWithoutAnAction) {
  TTempTree t;
  CleanupFixture(t);
  TRun text = RunCli({"--keep", "newest", t.Root()});
  EXPECT_EQ(text.Status, 0) << text.Err;
  // The verdict, then why as its last field.
  EXPECT_NE(text.Out.find(t / "new/a.txt" + "\t\tkeep\tkept as the newest\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find(t / "old/a.txt" + "\t\tremove\tmarked by the rule\n"), std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find(t / "reference/a.txt" + "\t\tremove\tmarked by the rule\n"), std::string::npos)
      << text.Out;
  // Asking for verdicts without an action only reports them, so the last line speaks of copies to
  // remove, not removed.
  EXPECT_TRUE(text.Out.ends_with("to remove: 3 copies, 11 bytes to free\n")) << text.Out;

  TRun json =
      RunCli({"--keep=oldest,shortest-path", "--keep-under", t / "reference/", "--format=json", t.Root()});
  EXPECT_EQ(json.Status, 0) << json.Err;
  // old/a.txt and reference/a.txt are equally old, so the second rule decides for the shorter
  // path. The other one stays nevertheless, as it lies in the keep folder, which is accepted with
  // a slash at its end.
  EXPECT_NE(json.Out.find(t / "old/a.txt" + "\", \"flag\": \"\"" + IdentityJson(t / "old/a.txt") +
                          ", \"action\": \"keep\", \"reason\": \"kept as the oldest\"}"),
            std::string::npos)
      << json.Out;
  EXPECT_NE(json.Out.find(IdentityJson(t / "reference/a.txt") +
                          ", \"action\": \"keep\", \"reason\": \"kept in a keep folder\"}"),
            std::string::npos);
  EXPECT_NE(json.Out.find(IdentityJson(t / "new/a.txt") +
                          ", \"action\": \"remove\", \"reason\": \"marked by the rule\"}"),
            std::string::npos);
  // Left to remove are new/a.txt with 3 bytes and new/b.txt with 6, hence 2 copies and 9 bytes.
  EXPECT_TRUE(json.Out.ends_with(RootJson(t.Root()) + ", \"to_remove\": 2, \"bytes_to_free\": 9}\n"))
      << json.Out;
  for (const char* f : {"old/a.txt", "new/a.txt", "reference/a.txt", "old/b.txt", "new/b.txt"})
    EXPECT_TRUE(Exists(t / f));

  // A keep folder given relative to the current folder, and one outside the search.
  TRun rel = RunCli({"--keep-under", "reference", t.Root()}, "cd " + Quote(t.Root()) + " && ");
  EXPECT_NE(rel.Out.find(t / "reference/a.txt" + "\t\tkeep\tkept in a keep folder\n"), std::string::npos)
      << rel.Out << rel.Err;
  EXPECT_NE(rel.Out.find(t / "new/a.txt" + "\t\tremove\tmarked by the rule\n"), std::string::npos) << rel.Out;
  // With a keep folder as the only rule, a name that has no copy in it is kept whole. Otherwise
  // both copies of b.txt would go.
  EXPECT_NE(rel.Out.find(t / "new/b.txt" + "\t\tkeep\tkept: no copy of its name in a keep folder\n"),
            std::string::npos)
      << rel.Out;  // no copy inside ref
  TRun outside = RunCli({"--keep-under", "/", "--keep", "first", t / "old"});
  // A keep folder outside the search could protect nothing, so it is refused as a usage error
  // rather than ignored.
  EXPECT_EQ(outside.Status, 2);
  EXPECT_NE(outside.Err.find("is not inside the searched folder"), std::string::npos) << outside.Err;
}

TEST(CliCleanup, TrashAndDeleteCarryOutTheVerdictsAndNameEveryCopyLeftAlone) {
  TTempTree t, home;
  CleanupFixture(t);
  // The variable moves the home trash into a temporary folder, so the test never touches the
  // user's own. The blank at the end separates it from the program's name in the command.
  const std::string env = "XDG_DATA_HOME=" + Quote(home.Root()) + " ";
  TRun dry = RunCli({"--keep", "newest", "--trash", "--dry-run", t.Root()}, env);
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_NE(dry.Out.find("would move to the trash: " + t / "old/a.txt"), std::string::npos) << dry.Out;
  EXPECT_TRUE(Exists(t / "old/a.txt"));
  // A dry run must not even create the trash folder.
  EXPECT_FALSE(Exists(home / "Trash/files"));

  TRun done = RunCli({"--keep", "newest", "--trash", t.Root()}, env);
  EXPECT_EQ(done.Status, 0) << done.Err;
  EXPECT_FALSE(Exists(t / "old/a.txt"));
  EXPECT_FALSE(Exists(t / "reference/a.txt"));
  EXPECT_FALSE(Exists(t / "old/b.txt"));
  EXPECT_TRUE(Exists(t / "new/a.txt"));
  EXPECT_TRUE(Exists(home / "Trash/files/b.txt"));
  // A file in the trash consists of two parts, the file itself and a note under info/ that records
  // where it came from. Without the note a desktop could not restore it.
  EXPECT_TRUE(Exists(home / "Trash/info/b.txt.trashinfo"));
  EXPECT_NE(done.Out.find("moved to the trash: 3 copies, 11 bytes"), std::string::npos) << done.Out;
}

// The counts a script reads give every byte, with the size a person reads beside them; the
// dry run and the real run count the same copies.
TEST(CliCleanup, TheCountsGiveTheExactBytesAndTheDryRunCountsWhatTheRunDoes) {
  TTempTree t;
  t.Add({{"old/big.bin", 1'789'194, T1}, {"new/big.bin", 1'789'194, T2}});
  TRun dry = RunCli({"--keep", "newest", "--delete", "--dry-run", t.Root()});
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  // The unit is decimal, 1,789,194 / 1,000,000 = 1.79 MB; in binary units the number would be
  // 1.71.
  EXPECT_NE(dry.Out.find("dry run: would delete 1 copy, 1,789,194 bytes (1.79 MB), leave 0 copies alone"),
            std::string::npos)
      << dry.Out;
  TRun done = RunCli({"--keep", "newest", "--delete", t.Root()});
  EXPECT_EQ(done.Status, 0) << done.Err;
  EXPECT_NE(done.Out.find("deleted: 1 copy, 1,789,194 bytes (1.79 MB)\n"), std::string::npos) << done.Out;
  EXPECT_FALSE(Exists(t / "old/big.bin"));
}

// A summary without its line of the space freed on the disk, which depends on how the file
// system under the test's folder allocates the test's files.
static std::string WithoutDiskLine(std::string AOut) {
  for (const char* line : {"would free on the disk: ", "freed on the disk: "}) {
    const size_t at = AOut.find(line);
    // The line is cut out together with its line break, so the lines around it still match
    // exactly.
    if (at != std::string::npos) AOut.erase(at, AOut.find('\n', at) + 1 - at);
  }
  return AOut;
}

// Acting, standard output gets a summary and (a dry run) a line per file, never the report
// unless it is asked for: then the report alone is on standard output, as a record.
TEST(CliCleanup, ActingWritesASummaryAndTheReportOnlyWhenAskedFor) {
  TTempTree t, home;
  t.Add({{"old/big.bin", 1'789'194, T1},
         {"new/big.bin", 1'789'194, T2},
         {"old/a.txt", 3, T1},
         {"new/a.txt", 3, T2}});
  const std::string env = "XDG_DATA_HOME=" + Quote(home.Root()) + " ";
  TRun dry = RunCli({"--keep", "newest", "--trash", "--dry-run", t.Root()}, env);
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  // Files are named in the order of the list, A.TXT before BIG.BIN, and the sum is 1,789,194 + 3 =
  // 1,789,197 bytes. Only the line on disk space is taken out; the rest must match to the byte.
  EXPECT_EQ(WithoutDiskLine(dry.Out),
            "to remove: 2 copies of 2 names, 1,789,197 bytes (1.79 MB) to free\n"
            "would move to the trash: " +
                t / "old/a.txt" +
                "\n"
                "would move to the trash: " +
                t / "old/big.bin" +
                "\n"
                "dry run: would move to the trash 2 copies, 1,789,197 bytes (1.79 MB), leave 0 copies "
                "alone; nothing was changed\n")
      << dry.Out;
  EXPECT_EQ(dry.Err, "");

  struct TCase {
    std::vector<std::string> Args;
    const char* Report;  // how the report on standard output starts; empty: no report
  };
  // All cases are dry runs, so one tree serves them all and is still whole for the real run at the
  // end. Asking for JSON counts as asking for the report.
  const TCase cases[] = {
      {{"--dry-run"}, ""},
      {{"--dry-run", "--report"}, "A.TXT\n"},
      {{"--dry-run", "--format=json"}, "{\"listed\": 2"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args{"--keep", "newest", "--delete"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(t.Root());
    TRun r = RunCli(args, env);
    EXPECT_EQ(r.Status, 0) << c.Args.back() << r.Err;
    // With a report the lines per file and the summary move to standard error, so that standard
    // output can be saved or parsed as it is. Without one they stay on standard output.
    if (*c.Report) {
      EXPECT_TRUE(r.Out.starts_with(c.Report)) << r.Out;
      EXPECT_EQ(r.Out.find("would delete"), std::string::npos) << r.Out;
      EXPECT_NE(r.Err.find("would delete: " + t / "old/a.txt"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find("dry run: would delete 2 copies"), std::string::npos) << r.Err;
    } else {
      EXPECT_TRUE(r.Out.starts_with("to remove: 2 copies")) << r.Out;
    }
  }
  // The report with verdicts ends with the exact bytes and the size a person reads.
  TRun plan = RunCli({"--keep", "newest", t.Root()});
  EXPECT_TRUE(plan.Out.ends_with("to remove: 2 copies, 1,789,197 bytes (1.79 MB) to free\n")) << plan.Out;

  TRun done = RunCli({"--keep", "newest", "--trash", t.Root()}, env);
  EXPECT_EQ(done.Status, 0) << done.Err;
  EXPECT_EQ(WithoutDiskLine(done.Out),
            "to remove: 2 copies of 2 names, 1,789,197 bytes (1.79 MB) to free\n"
            "moved to the trash: 2 copies, 1,789,197 bytes (1.79 MB)\n")
      << done.Out;
  EXPECT_FALSE(Exists(t / "old/big.bin"));
  // A saved plan produces no new report, so the combination is refused before the file x, which
  // does not exist, could matter.
  TRun report = RunCli({"--keep", "newest", "--trash", "--report", "--apply", "x"});
  EXPECT_EQ(report.Status, 2);
  TRun alone = RunCli({"--report", t.Root()});
  EXPECT_EQ(alone.Status, 2);
  EXPECT_NE(alone.Err.find("'--report' needs"), std::string::npos) << alone.Err;
}

TEST(CliCleanup, ASavedReportEditedByHandIsAppliedAndAFileChangedSinceIsLeftAlone) {
  TTempTree t, io;
  CleanupFixture(t);
  t.Add({{"x/c.txt", 1, T1}, {"y/c.txt", 1, T1}});
  TRun saved = RunCli({"--format=json", t.Root()});  // no verdicts: every copy kept
  ASSERT_EQ(saved.Status, 0);
  std::string report = saved.Out;
  // The user marks old/a.txt and old/b.txt for removal, and both copies of c.txt.
  auto mark = [&](const std::string& APath) {
    // Device and inode pick out the copy's own entry, and the new field goes in right behind them,
    // still inside its object, as a user would type it.
    const size_t at = report.find(IdentityJson(APath));
    ASSERT_NE(at, std::string::npos) << APath;
    report.insert(at + IdentityJson(APath).size(), ", \"action\": \"remove\"");
  };
  for (const char* f : {"old/a.txt", "old/b.txt", "x/c.txt", "y/c.txt"}) mark(t / f);
  WriteFile(io / "r.json", report);
  // The bytes change but the size stays 5, so only the time can reveal that this is no longer the
  // file in the report.
  WriteFile(t / "old/b.txt", "12345");  // same size, another time: changed since the report

  TRun dry = RunCli({"--apply", io / "r.json", "--delete", "--dry-run"});
  // Status 1 says that something was left alone, and the dry run gives it just as the real run
  // does, so a script can learn of it beforehand.
  EXPECT_EQ(dry.Status, 1) << dry.Err;
  EXPECT_NE(dry.Out.find("would delete: " + t / "old/a.txt"), std::string::npos) << dry.Out;
  EXPECT_TRUE(Exists(t / "old/a.txt"));

  TRun r = RunCli({"--apply", io / "r.json", "--delete"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_FALSE(Exists(t / "old/a.txt"));
  EXPECT_TRUE(Exists(t / "old/b.txt"));
  EXPECT_TRUE(Exists(t / "x/c.txt"));  // every copy of c.txt: the name is refused whole
  EXPECT_TRUE(Exists(t / "y/c.txt"));
  EXPECT_NE(r.Err.find("name 'C.TXT' left alone"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("changed since the search: " + t / "old/b.txt"), std::string::npos) << r.Err;
  // Of four copies marked only old/a.txt goes: old/b.txt has changed, and the two of c.txt would
  // leave no copy of that name.
  EXPECT_NE(r.Out.find("deleted: 1 copy, 3 bytes"), std::string::npos) << r.Out;
}

TEST(CliCleanup, AMalformedOrForeignReportIsRefusedWithWhereAndNothingIsTouched) {
  TTempTree t, io;
  CleanupFixture(t);
  TRun saved = RunCli({"--format=json", "--keep=newest", t.Root()});
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Err;
  };
  // Text that is no JSON is located by line and column, JSON of the wrong shape by the path to the
  // missing field, as /names/0/copies/0/ino. The last case names a real file and asks for its
  // removal, so a check made too late would show as a lost file.
  const TCase cases[] = {
      {"truncated", saved.Out.substr(0, saved.Out.size() / 2), "line "},
      {"not JSON", "names:\n  - a\n", "line 1, column "},
      {"foreign", "{\"names\": [{\"name\": \"a\"}]}", "/root"},
      {"a copy without its inode",
       "{\"root\": \"" + t.Root() + "\", \"names\": [{\"name\": \"a.txt\", \"copies\": [{\"path\": \"" +
           t / "old/a.txt" + "\", \"dev\": 1, \"size\": 3, \"mtime_ns\": 0, \"action\": \"remove\"}]}]}",
       "/names/0/copies/0/ino"},
  };
  for (const TCase& c : cases) {
    WriteFile(io / "r.json", c.Text);
    TRun r = RunCli({"--apply", io / "r.json", "--delete"});
    EXPECT_EQ(r.Status, 2) << c.Name;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Name << ": " << r.Err;
    // A report is taken whole or not at all, and the message says so. The files are checked once
    // after all cases, as a loss in any of them would still show then.
    EXPECT_NE(r.Err.find("Nothing was changed"), std::string::npos) << r.Err;
  }
  for (const char* f : {"old/a.txt", "new/a.txt", "reference/a.txt", "old/b.txt", "new/b.txt"})
    EXPECT_TRUE(Exists(t / f));
}
