// twinsweep-cli: the window's search on the command line. It runs the same scanner and the
// same duplicate detection as the window and prints the result as text or JSON.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TwinsweepVersion.h"
#include "app/FileList.h"
#include "app/Report.h"
#include "fscomp/KvDir.h"
#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* Version = "Twinsweep " TWINSWEEP_VERSION_TEXT;

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int) {
  Interrupted = 1;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl+C ends the program at once
}

void Usage(std::FILE* AOut) {
  std::fputs(
      "Usage: twinsweep-cli [OPTION]... DIR\n"
      "Lists the files under DIR whose names occur more than once, as the Twinsweep window does.\n"
      "\n"
      "  --mask MASK       file mask, such as *.zip (default *.*)\n"
      "  --min-kb N        skip files smaller than N kilobytes (default 0)\n"
      "  --check-time      copies must also agree in modification time\n"
      "  --check-size      copies must also agree in size\n"
      "  --format FORMAT   text (default) or json\n"
      "  --progress        show progress on standard error (default when it is a terminal)\n"
      "  --no-progress     never show progress\n"
      "  --help            show this help and exit\n"
      "  --version         show the version and exit\n"
      "\n"
      "Exit status: 0 after a completed walk, 130 when stopped by Ctrl+C (the result so far is\n"
      "printed), 2 for a usage error, 1 when the result could not be written.\n",
      AOut);
}

int UsageError(const std::string& AMessage) {
  std::fprintf(stderr, "twinsweep-cli: %s\nTry 'twinsweep-cli --help' for more information.\n", AMessage.c_str());
  return 2;
}

// One line on standard error, rewritten in place at most ten times a second.
class TProgressLine {
public:
  void Show(const TKvDirScan& AScan, const TFileList& AList, bool AForce = false) {
    const auto now = std::chrono::steady_clock::now();
    if (!AForce && now - FLast < std::chrono::milliseconds(100)) return;
    FLast = now;
    std::string folder = AScan.CurrentFolder();
    if (folder.size() > 60) folder = "..." + folder.substr(folder.size() - 57);
    std::fprintf(stderr, "\r\033[K%llu folders, %zu files recorded, %zu names listed  %s",
                 static_cast<unsigned long long>(AScan.FoldersRead()), AList.Count(), AList.ListedCount(),
                 folder.c_str());
    std::fflush(stderr);
    FShown = true;
  }
  void End() {
    if (FShown) std::fputs("\r\033[K", stderr);
  }

private:
  std::chrono::steady_clock::time_point FLast{};
  bool FShown = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string mask = "*.*", minKb = "0", format = "text";
  bool checkTime = false, checkSize = false;
  int progress = -1;  // -1: when standard error is a terminal

  enum { oMask = 1, oMinKb, oCheckTime, oCheckSize, oFormat, oProgress, oNoProgress, oHelp, oVersion };
  static const option options[] = {
      {"mask", required_argument, nullptr, oMask},       {"min-kb", required_argument, nullptr, oMinKb},
      {"check-time", no_argument, nullptr, oCheckTime},  {"check-size", no_argument, nullptr, oCheckSize},
      {"format", required_argument, nullptr, oFormat},   {"progress", no_argument, nullptr, oProgress},
      {"no-progress", no_argument, nullptr, oNoProgress}, {"help", no_argument, nullptr, oHelp},
      {"version", no_argument, nullptr, oVersion},       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":", options, nullptr)) != -1;) {
    switch (c) {
      case oMask: mask = optarg; break;
      case oMinKb: minKb = optarg; break;
      case oCheckTime: checkTime = true; break;
      case oCheckSize: checkSize = true; break;
      case oFormat: format = optarg; break;
      case oProgress: progress = 1; break;
      case oNoProgress: progress = 0; break;
      case oHelp: Usage(stdout); return 0;
      case oVersion: std::puts(Version); return 0;
      case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (format != "text" && format != "json") return UsageError("unknown format '" + format + "' (text or json)");
  if (optind + 1 != argc)
    return UsageError(optind == argc ? "missing folder" : "one folder only, not '" + std::string(argv[optind + 1]) + "'");
  const std::string dir = argv[optind];
  // The same conversion as every file notification makes; failing here prints nothing else.
  try {
    StrToInt(minKb);
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "twinsweep-cli: %s\n", e.Message().c_str());
    return 2;
  }
  if (progress < 0) progress = isatty(STDERR_FILENO) ? 1 : 0;

  FormatSettings().ShortDateFormat = "dd.mm.yyyy";
  FormatSettings().DateSeparator = ".";
  FormatSettings().LongTimeFormat = "hh:mm:ss";
  FormatSettings().TimeSeparator = ":";

  TFileList list;
  TKvDirScan scan;
  TProgressLine line;
  scan.SetFileSpec(mask);
  scan.SetDirectory(dir);
  scan.SetSubdirectories(true);
  scan.OnFileFound = [&](TObject*, const std::string& AFilename, int64_t ASize, int, TDateTime ATime) {
    if (Interrupted) scan.Stop();
    if (!list.Root().Valid) list.SetRoot(scan.Root());
    RecordFoundFile(list, AFilename, ASize, ATime, minKb, checkTime, checkSize, scan.FoundIdentity());
  };
  // Ctrl+C also ends a walk that meets no more matching files.
  scan.OnProgress = [&](TObject*) {
    if (Interrupted) scan.Stop();
  };
  if (progress) SetProcessMessagesHook([&] { line.Show(scan, list); });

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  scan.Scan();
  if (progress) {
    line.Show(scan, list, true);
    line.End();
  }
  SetProcessMessagesHook(nullptr);

  const bool written = format == "json" ? WriteJsonReport(stdout, list) : WriteTextReport(stdout, list);
  if (!written) {
    std::fprintf(stderr, "twinsweep-cli: cannot write the result\n");
    return 1;
  }
  // The records are freed by the process's end; tearing them down one by one only costs time.
  std::_Exit(Interrupted ? 130 : 0);
}
