#include "dupes/Outcome.h"

#include "dupes/CleanupBatch.h"
#include "rtl/ByteSize.h"
#include "rtl/SysUtils.h"

namespace {

bool Failed(TRemoveOutcome AOutcome) { return AOutcome == roUnchecked || AOutcome == roRefused; }

// "1 copy", "2 copies": plain figures on the command line, thousands marked in the window.
std::string Copies(size_t AN) { return std::to_string(AN) + (AN == 1 ? " copy" : " copies"); }
std::string CopiesGrouped(size_t AN) { return GroupedCount(AN) + (AN == 1 ? " copy" : " copies"); }

const char* Doing(TCleanupAction AAction) { return AAction == caTrash ? "move to the trash" : "delete"; }
const char* Done(TCleanupAction AAction) { return AAction == caTrash ? "moved to the trash" : "deleted"; }

// What the window's details call a file's outcome, before its path.
const char* DetailWords(TRemoveOutcome AOutcome) {
  switch (AOutcome) {
    case roVanished:
      return "vanished";
    case roChanged:
      return "changed since the search, left alone";
    case roUnchecked:
    case roRefused:
      return "refused";
    case roWouldRemove:
      return "would be removed";
    case roRemoved:
      break;
  }
  return "removed";
}

// What the command line calls an outcome, before the path.
std::string LineWords(const TRemoveResult& AResult, bool ADryRun, TShowText AShow) {
  const std::string alone = ADryRun ? "would leave alone, " : "left alone, ";
  switch (AResult.Outcome) {
    case roRemoved:
      return Done(AResult.Action);
    case roWouldRemove:
      return std::string("would ") + Doing(AResult.Action);
    case roVanished:
      return "already gone";
    case roChanged:
      return alone + "changed since the search";
    case roUnchecked:
      if (ADryRun) return alone + "cannot be checked (" + AShow(AResult.Reason) + ")";
      break;
    case roRefused:
      break;
  }
  return alone + "refused";
}

// The reason under a file's path in the window's details: what happened, without the path
// the line above names, indented.
std::string Indented(const TRemoveResult& AResult) {
  std::string m = Headline(AResult.Outcome, AResult.Action);
  if (m.empty()) return {};
  if (Failed(AResult.Outcome)) m += "\n\n" + DisplayPath(AResult.FullPath) + "\n\n" + AResult.Reason;
  std::string r = "    ";
  for (char c : m) r += c == '\n' ? std::string("\n    ") : std::string(1, c);
  return r + "\n";
}

}  // namespace

std::string Headline(TRemoveOutcome AOutcome, TCleanupAction AAction) {
  switch (AOutcome) {
    case roChanged:
      return "The file has changed since the search, so it was left alone: another file, a link or a folder "
             "is "
             "at its path now, or its size or time has changed.";
    case roUnchecked:
      return "The file could not be checked against what the search found, so it was left alone.";
    case roRefused:
      return AAction == caTrash ? "The file could not be moved to the trash."
                                : "The file could not be deleted.";
    case roRemoved:
    case roWouldRemove:
    case roVanished:
      break;
  }
  return {};
}

std::string_view OutcomeWords(TRemoveOutcome AOutcome) { return DetailWords(AOutcome); }

std::string OutcomeExplanation(TRemoveOutcome AOutcome, TCleanupAction AAction) {
  if (AOutcome == roVanished)
    return "Nothing was at its path any more when its turn came: it counts as gone.";
  if (AOutcome == roWouldRemove) return "The file is the very one the search saw: it would be removed.";
  return Headline(AOutcome, AAction);
}

std::string OutcomeText(const TRemoveResult& AResult) {
  std::string s = Headline(AResult.Outcome, AResult.Action);
  if (s.empty()) return s;
  s += "\n\n" + DisplayPath(AResult.FullPath);
  if (Failed(AResult.Outcome)) s += "\n\n" + AResult.Reason;
  return s;
}

std::string OutcomeLine(const TRemoveResult& AResult, bool ADryRun, TShowText AShow) {
  std::string s = LineWords(AResult, ADryRun, AShow) + ": " + AShow(AResult.FullPath);
  if (Failed(AResult.Outcome) && !(ADryRun && AResult.Outcome == roUnchecked))
    s += " (" + AShow(AResult.Reason) + ")";
  return s;
}

std::string BatchCounts(const TBatchReport& AReport) {
  const bool trash = AReport.Action == caTrash;
  std::string s = AReport.DryRun ? (trash ? "Would move to the trash" : "Would delete")
                                 : (trash ? "Moved to the trash" : "Deleted");
  const size_t count = AReport.DryRun ? AReport.WouldRemove : AReport.Removed;
  const uint64_t bytes = AReport.DryRun ? AReport.WouldRemoveBytes : AReport.RemovedBytes;
  s += ": " + CopiesGrouped(count) + " (" + ByteSizeText(bytes) + ").";
  const struct {
    size_t Count;
    const char* Text;
  } lines[] = {{AReport.Vanished, "Vanished before their turn (nothing at their path): "},
               {AReport.Changed, "Changed since the search, left alone: "},
               {AReport.Refused, "Refused by the system, left alone: "},
               {AReport.NotReached, "Not reached (stopped), left alone: "}};
  for (const auto& l : lines)
    if (l.Count > 0) s += "\n" + std::string(l.Text) + GroupedCount(l.Count);
  return s;
}

std::string BatchDetails(const TBatchReport& AReport) {
  std::string s;
  for (const TBatchFileResult& r : AReport.NotRemoved)
    s += std::string(DetailWords(r.Outcome)) + ": " + DisplayPath(r.FullPath) + "\n" + Indented(r);
  return s;
}

std::string BatchLine(const TBatchReport& AReport) {
  const size_t alone = AReport.Changed + AReport.Refused + AReport.NotReached;
  if (AReport.DryRun)
    return std::string("dry run: would ") + Doing(AReport.Action) + " " + Copies(AReport.WouldRemove) + ", " +
           ExactByteSizeText(AReport.WouldRemoveBytes) + ", leave " + Copies(alone) +
           " alone; nothing was changed";
  std::string s = std::string(Done(AReport.Action)) + ": " + Copies(AReport.Removed) + ", " +
                  ExactByteSizeText(AReport.RemovedBytes);
  if (alone) s += ", left alone: " + Copies(alone);
  if (AReport.Vanished) s += ", already gone: " + Copies(AReport.Vanished);
  return s;
}

std::string StoppedLine(const TBatchReport& AReport) {
  if (!AReport.Stopped) return {};
  return "stopped: " + Copies(AReport.NotReached) + " not reached, left alone";
}
