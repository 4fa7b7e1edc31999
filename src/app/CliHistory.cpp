/*
 * Serves the journal of clean-ups to the command line: opens it for a batch, reconciles it, lists
 * its batches and undoes one. Each use opens the journal at its default path and closes it when
 * done, except that OpenJournalCli hands it over to the caller. Trouble is told on standard error,
 * and results go to standard output. HistoryCli and UndoCli return the exit status.
 */
#include "app/CliHistory.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ExitStatus.h"
#include "dupes/BatchUndo.h"
#include "dupes/JournalRecovery.h"
#include "dupes/ReportStrings.h"
#include "rtl/SysUtils.h"

// Returns null once the error is printed. The caller must then give up before it changes a file,
// because the message says that nothing was touched.
std::unique_ptr<TJournal> OpenJournalCli() {
  std::string error;
  std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath(), error);
  if (!journal)
    std::fprintf(stderr,
                 "twinsweep-cli: the journal of clean-ups cannot be written, so nothing was touched: %s\n",
                 TextEscaped(error).c_str());
  return journal;
}

void ReconcileJournalCli() {
  const std::string path = TJournal::DefaultPath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;  // no journal yet: nothing to reconcile
  std::string error;
  std::unique_ptr<TJournal> journal = TJournal::Open(path, error);
  // Shares one error text with Open, so a failure of either is told below. It is only told: the
  // caller gets no status.
  if (journal) ReconcileJournal(*journal, &error);
  if (!error.empty())
    std::fprintf(stderr, "twinsweep-cli: the journal of clean-ups: %s\n", TextEscaped(error).c_str());
}

namespace {

// "5 files: 4 done, 1 left alone".
std::string CountsText(const TJournalBatch& AB) {
  std::string s =
      std::to_string(AB.Files) + (AB.Files == 1 ? " file: " : " files: ") + std::to_string(AB.Done) + " done";
  // Counts of zero are left out, except for the files done.
  if (AB.Failed) s += ", " + std::to_string(AB.Failed) + " left alone";
  if (AB.Skipped) s += ", " + std::to_string(AB.Skipped) + " not reached";
  if (AB.Undone) s += ", " + std::to_string(AB.Undone) + " undone";
  return s;
}

// An open journal for reading, or null after the error line.
std::unique_ptr<TJournal> JournalToRead() {
  std::string error;
  std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath(), error);
  if (!journal)
    std::fprintf(stderr, "twinsweep-cli: cannot read the journal of clean-ups: %s\n",
                 TextEscaped(error).c_str());
  return journal;
}

}  // namespace

int HistoryCli() {
  const std::unique_ptr<TJournal> journal = JournalToRead();
  if (!journal) return esFailed;
  // Cleared so that the message at the end cannot blame an older error; if errno is still 0 there,
  // EIO stands in.
  errno = 0;
  for (const TJournalBatch& b : journal->Batches()) {
    const std::string why = b.WhyNoUndo();
    // One line per batch with seven fields between tabs. The temporary strings live until printf
    // returns, so their c_str pointers stay valid.
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(b.Id), IsoTime(b.StartedNs).c_str(),
                std::string(JournalActionName(b.Action)).c_str(),
                std::string(JournalBatchStateName(b.State)).c_str(), CountsText(b).c_str(),
                why.empty() ? "can be undone" : ("cannot be undone: " + why).c_str(),
                TextEscaped(b.Root.Path.empty() ? "/" : b.Root.Path).c_str());
  }
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return esOk;
  std::fprintf(stderr, "twinsweep-cli: cannot write the history: %s\n", std::strerror(errno ? errno : EIO));
  return esFailed;
}

int UndoCli(const std::string& AId) {
  int64_t id = 0;
  if (!AId.empty()) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(AId.c_str(), &end, 10);
    // strtoll alone would accept leading spaces and a sign, so " 12" and "+12" fail on the first
    // character; "12x" fails on the rest, and a number too large on errno. 0 is refused because
    // below it means that no id was given.
    if (errno || *end || v <= 0 || AId[0] < '0' || AId[0] > '9') {
      std::fprintf(stderr, "twinsweep-cli: invalid batch '%s' for '--undo' (an id from --history)\n",
                   TextEscaped(AId).c_str());
      return esUsage;
    }
    id = v;
  }
  const std::unique_ptr<TJournal> journal = JournalToRead();
  if (!journal) return esFailed;
  // No id given: take the last batch that can still be undone.
  if (id == 0) {
    const std::optional<TJournalBatch> last = journal->LastUndoable();
    if (!last) {
      std::fputs("twinsweep-cli: no clean-up in the journal can be undone\n", stderr);
      return esFailed;
    }
    id = last->Id;
  }
  const TBatchUndoReport report = UndoJournalBatch(*journal, id);
  for (const TBatchUndoFile& f : report.NotUndone)
    std::fprintf(stderr, "twinsweep-cli: left as it is: %s (%s)\n", TextEscaped(f.Path).c_str(),
                 TextEscaped(f.Reason).c_str());
  if (!report.Error.empty()) std::fprintf(stderr, "twinsweep-cli: %s\n", TextEscaped(report.Error).c_str());
  // An undo that broke off midway still reports the files it brought back; only an error with none
  // back prints no summary. With 3 back and 1 left, the line ends "3 files back, 1 left as they
  // are".
  if (report.Error.empty() || report.Undone)
    std::printf("undone: clean-up %lld, %llu %s back%s\n", static_cast<long long>(id),
                static_cast<unsigned long long>(report.Undone), report.Undone == 1 ? "file" : "files",
                report.NotUndone.empty()
                    ? ""
                    : (", " + std::to_string(report.NotUndone.size()) + " left as they are").c_str());
  return report.AllDone() ? esOk : esFailed;
}

void TestHookAfterFile(size_t AHandled) {
  // The environment is read at the first call only. Unset or not a number gives 0, which turns the
  // hook off.
  static const long after = [] {
    const char* v = std::getenv("TWINSWEEP_TEST_KILL_AFTER");
    return v ? std::atol(v) : 0L;
  }();
  // SIGKILL cannot be caught, so the process ends as in a crash, with no destructors run and no
  // buffers flushed. With the variable at 3, that happens once the third file is counted.
  if (after > 0 && AHandled >= static_cast<size_t>(after)) raise(SIGKILL);
}
