// The built twinsweep-cli run on fixture trees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempTree.h"

namespace {

struct TRun { int Status = -1; std::string Out, Err; };

std::string ReadAll(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Quote(const std::string& A) {
  std::string r = "'";
  for (char c : A) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

TRun RunCli(const std::vector<std::string>& AArgs, const std::string& APrefix = "") {
  TTempTree io;
  std::string cmd = APrefix + Quote(TWINSWEEP_CLI);
  for (const auto& a : AArgs) cmd += " " + Quote(a);
  cmd += " >" + Quote(io / "out") + " 2>" + Quote(io / "err") + " </dev/null";
  TRun r;
  int st = std::system(cmd.c_str());
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.Out = ReadAll(io / "out");
  r.Err = ReadAll(io / "err");
  return r;
}

// 2021-06-01 12:00:02 in Berlin (the tests run with TZ=Europe/Berlin).
constexpr int64_t T1 = 1622541602;
constexpr int64_t T2 = T1 + 86400;

// Copies of one name sit at different depths, so the breadth-first order fixes their order.
void Fixture(TTempTree& t) {
  t.Add({{"b.zip", 10, T1}, {"1/B.ZIP", 20, T2}, {"1/2/b.zip", 30, T1},
         {"a.zip", 5, T1}, {"1/a.zip", 5, T1},
         {"only.zip", 1, T1}, {"1/note.txt", 1, T1}, {"2/note.txt", 1, T1}});
}

}  // namespace

TEST(Cli, PrintsTheNamesInListOrderWithTheNewestCopyFirstAndTheCounter) {
  TTempTree t;
  Fixture(t);
  TRun r = RunCli({"--mask", "*.zip", t.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "A.ZIP\n"
            "5\t01.06.2021 12:00:02\t" + t / "1/a.zip" + "\n"
            "5\t01.06.2021 12:00:02\t" + t / "a.zip" + "\n"
            "B.ZIP\n"
            "30\t01.06.2021 12:00:02\t" + t / "1/2/b.zip" + "\n"
            "20\t02.06.2021 12:00:02\t" + t / "1/B.ZIP" + "\n"
            "10\t01.06.2021 12:00:02\t" + t / "b.zip" + "\n"
            "2 / 6\n");
  EXPECT_EQ(r.Err, "");
}

TEST(Cli, ChecksAndTheMinimumApplyAsInTheWindow) {
  TTempTree t;
  Fixture(t);
  // Time and size must agree: only A.ZIP remains; b.zip's copies differ in size.
  TRun r = RunCli({"--check-time", "--check-size", "--mask=*.zip", t.Root()});
  EXPECT_EQ(r.Out.substr(0, 6), "A.ZIP\n");
  EXPECT_NE(r.Out.find("1 / 6\n"), std::string::npos);
  TTempTree big;
  big.Add({{"x.bin", 2048, T1}, {"1/x.bin", 1000, T1}, {"2/x.bin", 4096, T1}});
  r = RunCli({"--min-kb", "2", big.Root()});
  EXPECT_NE(r.Out.find("1 / 2\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("1/x.bin"), std::string::npos);
}

TEST(Cli, JsonKeepsEveryByteOfANameThatIsNotUtf8) {
  TTempTree t;
  t.Add({{"caf\xe9.txt", 3, T1}, {"d/caf\xe9.txt", 4, T1}, {"q\"\\.txt", 0, T1}});
  TRun r = RunCli({"--format", "json", t.Root()});
  EXPECT_EQ(r.Status, 0);
  const std::string root = t.Root();
  EXPECT_EQ(r.Out,
            "{\"listed\": 1, \"recorded\": 3, \"names\": [\n"
            "  {\"name\": \"CAF\\udce9.TXT\", \"copies\": [\n"
            "    {\"size\": 4, \"time\": \"01.06.2021 12:00:02\", \"path\": \"" + root + "/d/caf\\udce9.txt\", \"flag\": \"\"},\n"
            "    {\"size\": 3, \"time\": \"01.06.2021 12:00:02\", \"path\": \"" + root + "/caf\\udce9.txt\", \"flag\": \"\"}\n"
            "  ]}\n"
            "]}\n");
  TRun none = RunCli({"--format", "json", t / "missing"});
  EXPECT_EQ(none.Out, "{\"listed\": 0, \"recorded\": 0, \"names\": []}\n");
}

TEST(Cli, AMissingFolderGivesAnEmptyResult) {
  TTempTree t;
  TRun r = RunCli({t / "no/such/folder"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "0 / 0\n");
}

TEST(Cli, UsageErrorsGiveStatus2AndNothingOnStandardOutput) {
  struct Case { std::vector<std::string> Args; std::string Err; };
  const Case cases[] = {
      {{"--min-kb", "abc", "/tmp"}, "twinsweep-cli: 'abc' is not a valid integer value\n"},
      {{"--min-kb", "99999999999", "/tmp"}, "twinsweep-cli: '99999999999' is not a valid integer value\n"},
      {{}, "missing folder"},
      {{"/a", "/b"}, "one folder only"},
      {{"--bogus", "/tmp"}, "unknown option '--bogus'"},
      {{"--format", "xml", "/tmp"}, "unknown format 'xml'"},
      {{"/tmp", "--mask"}, "needs a value"},
  };
  for (const auto& c : cases) {
    TRun r = RunCli(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Err;
    EXPECT_EQ(r.Out, "") << c.Err;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
  }
}

TEST(Cli, HelpAndVersion) {
  EXPECT_EQ(RunCli({"--version"}).Out, "Twinsweep 01.02\n");
  TRun h = RunCli({"--help"});
  EXPECT_EQ(h.Status, 0);
  EXPECT_NE(h.Out.find("Usage: twinsweep-cli"), std::string::npos);
}

TEST(Cli, AnUnreadableSubFolderIsSkipped) {
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  TTempTree t;
  t.Add({{"a.zip", 1, T1}, {"open/a.zip", 1, T1}, {"closed/a.zip", 1, T1}});
  chmod(t.Root().c_str(), 0755);
  chmod((t / "open").c_str(), 0755);
  chmod((t / "closed").c_str(), 0700);
  TRun r = RunCli({t.Root()}, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "A.ZIP\n1\t01.06.2021 12:00:02\t" + t / "open/a.zip" + "\n1\t01.06.2021 12:00:02\t" + t / "a.zip" +
                       "\n1 / 2\n");
}
