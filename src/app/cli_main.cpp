// twinsweep-cli: the window's search on the command line. It runs the same scanner and the
// same duplicate detection as the window and prints the result as text or JSON.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TwinsweepVersion.h"
#include "app/CliCleanup.h"
#include "app/CliContent.h"
#include "app/CliHistory.h"
#include "app/CliWalk.h"
#include "app/ExitStatus.h"
#include "dupes/ContentCompare.h"
#include "dupes/DateTimeFormats.h"
#include "dupes/FileList.h"
#include "dupes/Pipeline.h"
#include "dupes/Report.h"
#include "dupes/Search.h"
#include "rtl/ByteSize.h"
#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

constexpr const char* Version = "twinsweep-cli " TWINSWEEP_VERSION;

// The signal that asked the program to stop (SIGINT or SIGTERM), or 0.
volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int ASignal) {
  if (!Interrupted) Interrupted = ASignal;
  // The next Ctrl+C or SIGTERM ends the program at once.
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Ctrl+C and SIGTERM let the program finish with the result so far. SA_RESTART: a write the
// signal interrupts carries on, so the result still comes out whole. Both signals are held
// while the handler runs, so a second one always meets the default action.
void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void Usage(std::FILE* AOut) {
  std::fputs(
      "Usage: twinsweep-cli [OPTION]... DIR\n"
      "  or:  twinsweep-cli --apply FILE --trash|--delete|--link|--reflink [--dry-run]\n"
      "  or:  twinsweep-cli --history | --undo[=ID]\n"
      "Lists the files under DIR whose names occur more than once, as the Twinsweep window does,\n"
      "or with --match content the files that hold the same bytes whatever their names.\n"
      "\n"
      "  --match MATCH     name (default): copies share a file name; content: copies hold the\n"
      "                    same bytes (empty files left out; hard links of a file are one copy)\n"
      "  --mask MASK       file mask, such as *.zip (default *.*)\n"
      "  --min-kb N        skip files smaller than N kilobytes: 0 or more (default 0)\n"
      "  --check-time      copies must also agree in modification time\n"
      "  --check-size      copies must also agree in size (implied by --match content)\n"
      "  --format FORMAT   text (default) or json\n"
      "  --content         compare the copies' contents: copies with the same letter (A, B...)\n"
      "                    hold the same bytes, '?' could not be read, '...' not compared\n"
      "                    (stopped), empty: gone (implied by --match content)\n"
      "  --no-cache        with --match content: neither use nor fill the cache of hashes\n"
      "  --threads N       at most N threads read folders, 1 to 256 (default 32: two, and\n"
      "                    more while the disk is what they wait for; 1 reads on one thread);\n"
      "                    with --match content also the most that read files (default 32)\n"
      "  --progress        show progress on standard error (default when it is a terminal)\n"
      "  --no-progress     never show progress\n"
      "  -h, --help        show this help and exit\n"
      "  -V, --version     show the version and exit\n"
      "\n"
      "Clean-up (nothing is touched without --trash, --delete, --link or --reflink):\n"
      "  --keep RULE[,RULE]  give each copy a verdict, keep or remove: keep one copy of each\n"
      "                    name by RULE (newest, oldest, largest, smallest, first,\n"
      "                    shortest-path); a second RULE breaks ties, then the first found\n"
      "  --keep-under DIR  never remove a copy inside DIR (repeatable); alone, it keeps the\n"
      "                    copies inside DIR and removes the others\n"
      "  --same-content    remove a copy only when a kept copy holds the same bytes\n"
      "  --trash           move the copies to remove to the trash\n"
      "  --delete          delete the copies to remove for good (a copy whose bytes a kept\n"
      "                    copy is known to hold is compared with it byte for byte first)\n"
      "  --link            replace each copy to remove with a hard link to a kept copy that\n"
      "                    holds the same bytes (compared byte for byte just before; the\n"
      "                    copy's own mode, owner and times give way to the kept file's)\n"
      "  --reflink         make each copy to remove share the blocks of a kept copy that\n"
      "                    holds the same bytes (btrfs, XFS); it keeps its mode, owner, times\n"
      "  --dry-run         with an action: say what would happen, change nothing\n"
      "  --report          with an action: write the report on standard output as well\n"
      "                    (--format json does so too); the summary and a dry run's lines\n"
      "                    then go to standard error\n"
      "  --apply FILE      carry out the verdicts (\"action\") of a saved JSON report\n"
      "                    (\"-\": standard input) with an action\n"
      "  --history         list the clean-ups of the journal, newest first, and whether each\n"
      "                    can be undone\n"
      "  --undo[=ID]       take back the last clean-up that can be undone, or clean-up ID\n"
      "                    (trash: the files go back; link, reflink: each path gets a file\n"
      "                    of its own again; a deletion cannot be undone)\n"
      "\n"
      "A value follows its option as --mask=*.zip or --mask '*.zip'; a switch also takes =1 or =0.\n"
      "Any unambiguous beginning of an option's name will do; '--' ends the options.\n"
      "In the text format, control characters, '\\' and bytes that are not UTF-8 in names and\n"
      "paths are written as escapes: \\n, \\t, \\r, \\\\ and \\xNN. A copy's line holds the size,\n"
      "the time, the path and the flag (D: gone), with --content the letter, with --keep the\n"
      "verdict, separated by tabs. With --match content a group's line reads 'SIZE bytes, N\n"
      "copies, HASH' and a hard link's line has 'link' for its size, after its copy's line.\n"
      "DIR and MASK are taken exactly as given, blanks included.\n"
      "A copy is only removed while it is still the very file the search (or the report) saw;\n"
      "at least one present copy of every name (or group) is always kept. A copy with hard\n"
      "links is removed with all its paths. Every copy left alone is named on standard error.\n"
      "A clean-up that acts writes a summary on standard output (a dry run also a line per\n"
      "file), not the report, unless --report or --format json asks for it.\n"
      "\n"
      "Exit status: 0 after a completed walk, 130 when stopped by Ctrl+C and 143 when stopped by\n"
      "SIGTERM (the result so far is printed), 2 for a usage error or a DIR that cannot be read,\n"
      "1 when the result could not be written or when a clean-up left any copy or name alone.\n"
      "Folders below DIR that cannot be read are skipped, each named on standard error with\n"
      "the reason, and counted; so are the files that --match content cannot read.\n",
      AOut);
}

int UsageError(const std::string& AMessage) {
  std::fprintf(stderr, "twinsweep-cli: %s\nTry 'twinsweep-cli --help' for more information.\n",
               AMessage.c_str());
  return esUsage;
}

// The command line, as read.
struct TOptions {
  std::string Mask = "*.*", MinKb = "0", Format = "text";
  bool CheckTime = false, CheckSize = false, Content = false;
  TMatch Match = mtName;
  bool NoCache = false;
  int Progress = -1;  // -1: when standard error is a terminal
  int Threads = 0;    // 0: the scanner's default
  bool Help = false, Version = false;
  bool History = false;             // --history
  std::optional<std::string> Undo;  // --undo ("": the last batch) or --undo=ID
  std::vector<std::string> Folders;
  TCleanupCli Cleanup;
};

// A switch stands alone or takes a yes/no value after "="; a value option takes the rest
// after "=" or the next argument; a plain option takes nothing.
// An optional value comes only after "=" (--undo, --undo=3).
enum class TKind { Switch, Value, Plain, Optional };
enum class TOptionId {
  Mask,
  MinKb,
  Match,
  CheckTime,
  CheckSize,
  Format,
  Content,
  Threads,
  Progress,
  NoProgress,
  NoCache,
  Keep,
  KeepUnder,
  SameContent,
  Trash,
  Delete,
  Link,
  Reflink,
  History,
  Undo,
  DryRun,
  Report,
  Apply,
  Help,
  Version
};

struct TOptionDef {
  std::string_view Name;
  TKind Kind;
  TOptionId Id;
};

const TOptionDef OptionDefs[] = {
    {"mask", TKind::Value, TOptionId::Mask},
    {"min-kb", TKind::Value, TOptionId::MinKb},
    {"match", TKind::Value, TOptionId::Match},
    {"check-time", TKind::Switch, TOptionId::CheckTime},
    {"check-size", TKind::Switch, TOptionId::CheckSize},
    {"format", TKind::Value, TOptionId::Format},
    {"content", TKind::Switch, TOptionId::Content},
    {"threads", TKind::Value, TOptionId::Threads},
    {"progress", TKind::Switch, TOptionId::Progress},
    {"no-progress", TKind::Switch, TOptionId::NoProgress},
    {"no-cache", TKind::Switch, TOptionId::NoCache},
    {"keep", TKind::Value, TOptionId::Keep},
    {"keep-under", TKind::Value, TOptionId::KeepUnder},
    {"same-content", TKind::Switch, TOptionId::SameContent},
    {"trash", TKind::Switch, TOptionId::Trash},
    {"delete", TKind::Switch, TOptionId::Delete},
    {"link", TKind::Switch, TOptionId::Link},
    {"reflink", TKind::Switch, TOptionId::Reflink},
    {"history", TKind::Plain, TOptionId::History},
    {"undo", TKind::Optional, TOptionId::Undo},
    {"dry-run", TKind::Switch, TOptionId::DryRun},
    {"report", TKind::Switch, TOptionId::Report},
    {"apply", TKind::Value, TOptionId::Apply},
    {"help", TKind::Plain, TOptionId::Help},
    {"version", TKind::Plain, TOptionId::Version},
};

// The switch of a clean-up action.
bool& ActionSwitch(TCleanupCli& ACli, TOptionId AId) {
  switch (AId) {
    case TOptionId::Trash:
      return ACli.Trash;
    case TOptionId::Link:
      return ACli.Link;
    case TOptionId::Reflink:
      return ACli.Reflink;
    default:
      return ACli.Delete;
  }
}

// --min-kb: plain decimal digits (the window's conversion would also take a sign, hex or
// blanks); a message when the value is wrong.
std::string SetMinKb(TOptions& AOpt, const std::string& AValue) {
  if (AValue.empty() || AValue.find_first_not_of("0123456789") != std::string::npos || AValue.size() > 10 ||
      std::stoll(AValue) > INT32_MAX)
    return "invalid value '" + TextEscaped(AValue) +
           "' for '--min-kb' (a whole number of kilobytes, 0 or more)";
  AOpt.MinKb = AValue;
  return {};
}

std::string SetThreads(TOptions& AOpt, const std::string& AValue) {
  const bool digits = !AValue.empty() && AValue.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || AValue.size() > 6 || std::stoi(AValue) < 1 || std::stoi(AValue) > TKvDirScan::MaxThreads)
    return "invalid thread count '" + TextEscaped(AValue) + "' for '--threads' (1 to " +
           std::to_string(TKvDirScan::MaxThreads) + ")";
  AOpt.Threads = std::stoi(AValue);
  return {};
}

// Stores one option's value (AOn for a switch); a message when the value is wrong.
std::string ApplyOption(TOptions& AOpt, TOptionId AId, const std::string& AValue, bool AOn) {
  switch (AId) {
    case TOptionId::Match:
      if (AValue != "name" && AValue != "content")
        return "unknown match '" + TextEscaped(AValue) + "' for '--match' (name or content)";
      AOpt.Match = AValue == "content" ? mtContent : mtName;
      break;
    case TOptionId::NoCache:
      AOpt.NoCache = AOn;
      break;
    case TOptionId::Mask:
      AOpt.Mask = AValue;
      break;
    case TOptionId::MinKb:
      return SetMinKb(AOpt, AValue);
    case TOptionId::CheckTime:
      AOpt.CheckTime = AOn;
      break;
    case TOptionId::CheckSize:
      AOpt.CheckSize = AOn;
      break;
    case TOptionId::Content:
      AOpt.Content = AOn;
      break;
    case TOptionId::Format:
      if (AValue != "text" && AValue != "json")
        return "unknown format '" + TextEscaped(AValue) + "' (text or json)";
      AOpt.Format = AValue;
      break;
    case TOptionId::Threads:
      return SetThreads(AOpt, AValue);
    case TOptionId::Progress:
      AOpt.Progress = AOn ? 1 : 0;
      break;
    case TOptionId::NoProgress:
      AOpt.Progress = AOn ? 0 : 1;
      break;
    case TOptionId::Keep:
      return ParseKeepRules(AValue, AOpt.Cleanup);
    case TOptionId::KeepUnder:
      if (AValue.empty()) return "'--keep-under' needs a folder";
      AOpt.Cleanup.KeepUnder.push_back(AValue);
      break;
    case TOptionId::SameContent:
      AOpt.Cleanup.SameContent = AOn;
      break;
    case TOptionId::Trash:
    case TOptionId::Delete:
    case TOptionId::Link:
    case TOptionId::Reflink:
      ActionSwitch(AOpt.Cleanup, AId) = AOn;
      break;
    case TOptionId::History:
      AOpt.History = true;
      break;
    case TOptionId::Undo:
      AOpt.Undo = AValue;
      break;
    case TOptionId::DryRun:
      AOpt.Cleanup.DryRun = AOn;
      break;
    case TOptionId::Report:
      AOpt.Cleanup.Report = AOn;
      break;
    case TOptionId::Apply:
      if (AValue.empty()) return "'--apply' needs a file";
      AOpt.Cleanup.Apply = AValue;
      break;
    case TOptionId::Help:
      AOpt.Help = true;
      break;
    case TOptionId::Version:
      AOpt.Version = true;
      break;
  }
  return {};
}

// The option a long name means: the one of that name, else the only one it begins; null
// with a message when there is none or more than one.
const TOptionDef* FindOption(std::string_view AName, const std::string& AArg, std::string& AError) {
  std::vector<const TOptionDef*> found;
  for (const TOptionDef& d : OptionDefs) {
    if (d.Name == AName) return &d;
    if (d.Name.substr(0, AName.size()) == AName) found.push_back(&d);
  }
  if (found.size() == 1) return found[0];
  if (found.empty() || AName.empty()) {
    AError = "unknown option '" + AArg + "'";
    return nullptr;
  }
  AError = "option '" + AArg + "' is ambiguous; possibilities:";
  for (const TOptionDef* d : found) AError.append(" '--").append(d->Name).append("'");
  return nullptr;
}

// Reads the arguments the GNU way: options and folders in any order, "--" ends the options.
// A message naming the offending argument when they make no sense.
std::optional<std::string> ParseArguments(int argc, char** argv, TOptions& AOpt) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      AOpt.Folders.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "-h" || arg == "-V") {
      (arg == "-h" ? AOpt.Help : AOpt.Version) = true;
      return std::nullopt;
    }
    if (arg[1] != '-') return "unknown option '" + TextEscaped(arg) + "'";
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::string error;
    const TOptionDef* def = FindOption(name, TextEscaped(arg.substr(0, eq)), error);
    if (!def) return error;
    const std::string shown = "--" + std::string(def->Name);
    std::string value;
    bool on = true;
    switch (def->Kind) {
      case TKind::Plain:
        if (eq != std::string::npos) return "option '" + shown + "' takes no value";
        break;
      case TKind::Optional:
        if (eq != std::string::npos) value = arg.substr(eq + 1);
        break;
      case TKind::Switch:
        if (eq == std::string::npos) break;
        value = arg.substr(eq + 1);
        if (value == "1" || value == "yes" || value == "true" || value == "on") break;
        if (value == "0" || value == "no" || value == "false" || value == "off") {
          on = false;
          break;
        }
        return "invalid value '" + TextEscaped(value) + "' for '" + shown + "' (1 or 0)";
      case TKind::Value:
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return "option '" + shown + "' needs a value";
        }
        break;
    }
    if (std::string bad = ApplyOption(AOpt, def->Id, value, on); !bad.empty()) return bad;
    // Help and version end the reading, as they end the program.
    if (AOpt.Help || AOpt.Version) return std::nullopt;
  }
  return std::nullopt;
}

// Opens the start folder as the walk will: a name that is no folder, or one that cannot be
// read, is an error of the caller, not an empty result. O_NONBLOCK: a FIFO given by mistake
// must not hang the program. 0, or the errno of the failure.
int CheckStartFolder(const std::string& ADir) {
  const int fd = open(ADir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Writes the help or the version; a full or closed output is a failure that is said.
int WriteInfo(const char* AWhat, const std::function<void(std::FILE*)>& AWrite) {
  errno = 0;
  AWrite(stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return esOk;
  std::fprintf(stderr, "twinsweep-cli: cannot write the %s: %s\n", AWhat, std::strerror(errno ? errno : EIO));
  return esFailed;
}

// A standard output or error that was closed when the program started stays taken (by
// /dev/null, opened for reading only, so that every write to it fails): else the first
// folder the walk opens would get its number and the result would be written into it.
void HoldClosedOutputs() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// Whether a progress line stands unfinished on standard error.
bool ProgressOnScreen = false;

// One line on standard error, rewritten in place at most ten times a second.
class TProgressLine {
 public:
  void Show(const TSearch& ASearch, bool AForce = false) {
    const auto now = std::chrono::steady_clock::now();
    if (!AForce && now - FLast < std::chrono::milliseconds(100)) return;
    FLast = now;
    // Escaped: a name must not move the cursor or change the terminal.
    std::string folder = TextEscaped(ASearch.CurrentFolder());
    if (folder.size() > 60) {
      size_t from = folder.size() - 57;
      while (from < folder.size() && (static_cast<unsigned char>(folder[from]) & 0xC0) == 0x80) ++from;
      folder = "..." + folder.substr(from);
    }
    std::string skipped, listed;
    if (ASearch.FoldersSkipped() > 0)
      skipped = ", " + std::to_string(ASearch.FoldersSkipped()) + " unreadable";
    if (Names) listed = ", " + Counted(ASearch.Listed(), "name") + " listed";
    std::fprintf(stderr, "\r\033[K%s%s, %s recorded%s  %s", Counted(ASearch.FoldersRead(), "folder").c_str(),
                 skipped.c_str(), Counted(ASearch.Recorded(), "file").c_str(), listed.c_str(),
                 folder.c_str());
    std::fflush(stderr);
    ProgressOnScreen = true;
  }
  // The comparison of contents: bytes read and copies with a verdict.
  void ShowContent(const TContentProgress& AProgress, bool AForce = false) {
    const auto now = std::chrono::steady_clock::now();
    if (!AForce && now - FLast < std::chrono::milliseconds(100)) return;
    FLast = now;
    std::fprintf(stderr, "\r\033[Kcomparing contents: %s read, %zu of %zu copies",
                 ByteSizeText(AProgress.BytesRead).c_str(), AProgress.CopiesDone, AProgress.CopiesTotal);
    std::fflush(stderr);
    ProgressOnScreen = true;
  }
  // A line made elsewhere (the search by contents': its stage, bytes read and time left).
  void ShowText(const std::string& AText) {
    std::fprintf(stderr, "\r\033[K%s", AText.c_str());
    std::fflush(stderr);
    ProgressOnScreen = true;
  }
  static void End() {
    if (ProgressOnScreen) std::fputs("\r\033[K", stderr);
    ProgressOnScreen = false;
  }

  bool Names = true;  // the walk's line counts the names listed (not by contents)

 private:
  std::chrono::steady_clock::time_point FLast{};
};

}  // namespace

// Every group compared in one run, so a file listed twice is read once. Ctrl+C stops it
// between two reads; copies not reached then stay "…".
static TRecordContent CompareListedContent(const TFileList& AList, const TGroupSet& AGroups,
                                           bool AShowProgress, TProgressLine& ALine) {
  std::atomic<bool> cancel{false};
  TContentOptions options;
  TContentProgress last;
  options.OnProgress = [&](const TContentProgress& AProgress) {
    if (Interrupted) cancel = true;
    last = AProgress;
    if (AShowProgress) ALine.ShowContent(AProgress);
  };
  TRecordContent content = CompareContents(AList, AGroups, cancel, std::move(options));
  if (AShowProgress) {
    ALine.ShowContent(last, true);
    ALine.End();
  }
  return content;
}

// The result on standard output (unless !AWrite: a clean-up that acts and was not asked for
// it), each folder that could not be read named before it (as find names it) and counted
// after it. False when it could not be written (said).
static bool WriteReport(const TOptions& opt, const TSearch& search, const TGroupSet& groups,
                        const TRecordContent* content, bool AWrite) {
  const TWalkSummary summary = WalkSummaryOf(search, !Interrupted);
  const TFileList& list = search.List();
  const bool verdicts = opt.Cleanup.Plans();
  const bool written =
      !AWrite || (opt.Format == "json" ? WriteJsonReport(stdout, list, groups, summary, content, verdicts)
                                       : WriteTextReport(stdout, list, groups, content, verdicts));
  if (!written) {
    std::fprintf(stderr, "twinsweep-cli: cannot write the result: %s\n", std::strerror(errno));
    return false;
  }
  SayNotRead(summary.Skipped);
  return true;
}

// The steps after the walk: group, compare the contents and plan when asked for, report,
// carry out when asked for; the status.
static int WriteResult(const TOptions& opt, TSearch& search, bool progress, TProgressLine& line) {
  TFileList& list = search.List();
  const TCleanupCli& cleanup = opt.Cleanup;
  const TGroupSet groups = GroupByName(list);
  TRecordContent content;
  // A link needs a kept copy known to hold the same bytes: the contents are compared for it.
  if ((opt.Content || cleanup.SameContent || (Links(cleanup.Action()) && cleanup.Acts())) && !Interrupted)
    content = CompareListedContent(list, groups, progress, line);
  if (cleanup.Plans()) {
    if (const std::string error = MarkBySearch(list, groups, cleanup, &content); !error.empty()) {
      std::fprintf(stderr, "twinsweep-cli: %s\n", error.c_str());
      return esUsage;
    }
  }
  // Acting, standard output gets the summary; the report only when asked for.
  const bool report = !cleanup.Acts() || cleanup.Report || opt.Format == "json";
  if (!WriteReport(opt, search, groups, opt.Content ? &content : nullptr, report)) return esFailed;
  if (Interrupted) {
    if (cleanup.Acts()) std::fputs("twinsweep-cli: the search was stopped, so nothing was removed\n", stderr);
    return SignalExit(Interrupted);
  }
  if (!cleanup.Acts()) return esOk;
  std::fflush(stdout);
  const int status = CarryOutMarks(list, groups, &content, cleanup, &Interrupted, report ? stderr : stdout);
  return Interrupted ? SignalExit(Interrupted) : status;
}

// What the search by contents takes of the options.
static TContentCli ContentCli(const TOptions& opt, bool progress, TProgressLine& line) {
  TContentCli c;
  c.Json = opt.Format == "json";
  c.CheckTime = opt.CheckTime;
  c.UseCache = !opt.NoCache;
  c.Threads = static_cast<unsigned>(opt.Threads);
  c.Cleanup = opt.Cleanup;
  c.Interrupted = &Interrupted;
  if (progress) {
    c.ShowProgress = [&line](const std::string& AText) { line.ShowText(AText); };
    c.EndProgress = [] { TProgressLine::End(); };
  }
  return c;
}

static int Run(int argc, char** argv) {
  TOptions opt;
  if (auto error = ParseArguments(argc, argv, opt)) return UsageError(*error);
  if (opt.Help) return WriteInfo("help", [](std::FILE* AOut) { Usage(AOut); });
  if (opt.Version) return WriteInfo("version", [](std::FILE* AOut) { std::fprintf(AOut, "%s\n", Version); });
  if (opt.History || opt.Undo) {
    if (opt.History && opt.Undo) return UsageError("'--history' and '--undo' cannot be used together");
    if (!opt.Folders.empty() || opt.Cleanup.Acts() || opt.Cleanup.Plans() || !opt.Cleanup.Apply.empty())
      return UsageError(std::string("'--") + (opt.History ? "history" : "undo") +
                        "' takes no folder and no clean-up options");
    ReconcileJournalCli();
    return opt.History ? HistoryCli() : UndoCli(*opt.Undo);
  }
  if (const std::string bad = CheckCleanupOptions(opt.Cleanup, opt.Folders.size()); !bad.empty())
    return UsageError(bad);
  // What a killed batch left open is settled before another can start.
  if (opt.Cleanup.Acts()) ReconcileJournalCli();
  if (!opt.Cleanup.Apply.empty()) {
    CatchInterrupts();
    const int status = ApplySavedReportCli(opt.Cleanup, &Interrupted);
    return Interrupted ? SignalExit(Interrupted) : status;
  }
  if (opt.Folders.size() != 1)
    return UsageError(opt.Folders.empty() ? "missing folder"
                                          : "one folder only, not '" + TextEscaped(opt.Folders[1]) + "'");
  const std::string& dir = opt.Folders[0];
  // The same conversion as every file notification makes; failing here prints nothing else.
  try {
    StrToInt(opt.MinKb);
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "twinsweep-cli: %s\n", e.Message().c_str());
    return esUsage;
  }
  if (const int err = CheckStartFolder(dir)) {
    std::fprintf(stderr, "twinsweep-cli: cannot read the folder '%s': %s\n", TextEscaped(dir).c_str(),
                 std::strerror(err));
    return esUsage;
  }
  const bool progress = opt.Progress < 0 ? isatty(STDERR_FILENO) : opt.Progress > 0;
  RaiseDescriptorLimit();

  ApplyDateTimeFormats(FormatSettings());

  TFileList list;
  list.SetKeepCtimes(opt.Match == mtContent);  // spares the search by contents a status per file
  TSearch search(list);
  TProgressLine line;
  line.Names = opt.Match == mtName;
  // Taken as given: a blank is part of a name here (the window trims its boxes).
  search.Scanner().SetTrimInputs(false);
  search.SetMask(opt.Mask);
  search.SetFolder(dir);
  if (opt.Threads > 0) search.SetThreads(opt.Threads);
  search.Options = {opt.MinKb, opt.CheckTime, opt.CheckSize};
  search.StopWanted = [] { return Interrupted != 0; };
  // A stop signal also ends a walk that meets no more matching files.
  search.OnProgress = [&](TObject*) {
    if (Interrupted) search.Stop();
  };
  if (progress) SetProcessMessagesHook([&] { line.Show(search); });

  CatchInterrupts();
  search.Run();
  if (progress) {
    line.Show(search, true);
    line.End();
  }
  SetProcessMessagesHook(nullptr);

  // The records are freed by the process's end; tearing them down one by one only costs time.
  std::_Exit(opt.Match == mtContent ? WriteContentResult(ContentCli(opt, progress, line), search)
                                    : WriteResult(opt, search, progress, line));
}

// Memory so short that even the exception for it cannot be made (a tight address-space
// limit, early in the run) would end in std::terminate: said plainly here instead.
static void OutOfMemory() {
  // Several threads may run out at once: the first says so and ends the program; the others
  // wait for that end instead of saying it again.
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (said.test_and_set())
    for (;;) pause();
  if (ProgressOnScreen) (void)!write(STDERR_FILENO, "\r\033[K", 4);
  static const char message[] = "twinsweep-cli: not enough memory\n";
  (void)!write(STDERR_FILENO, message, sizeof message - 1);
  _exit(esFailed);
}

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  // Out of memory, or more files than one run can hold: said plainly, with a failure status.
  try {
    HoldClosedOutputs();
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    TProgressLine::End();
    std::fputs("twinsweep-cli: not enough memory\n", stderr);
  } catch (const std::exception& e) {
    TProgressLine::End();
    std::fprintf(stderr, "twinsweep-cli: %s\n", e.what());
  }
  return esFailed;
}
