/*
 * Turns the result of one removal, or the totals of a batch, into English sentences. Small
 * switches map an outcome or an action to a phrase; the per-file functions join that phrase with
 * the path and reason, the batch functions with counts and sizes. The window and the command line
 * get separate wording, so many phrases exist in two forms. An empty Headline means that an
 * outcome needs no explanation, and OutcomeText and Indented both rely on it. The functions share
 * no state and can be called in any order.
 */
#include "dupes/Outcome.h"

#include "dupes/CleanupBatch.h"
#include "rtl/ByteSize.h"
#include "rtl/SysUtils.h"

namespace {

// The outcomes whose reason is shown with them.
bool Failed(TRemoveOutcome AOutcome) {
  return AOutcome == roUnchecked || AOutcome == roRefused || AOutcome == roNotSupported;
}

// "1 copy", "2 copies": plain figures on the command line, thousands marked in the window.
std::string Copies(size_t AN) { return std::to_string(AN) + (AN == 1 ? " copy" : " copies"); }
std::string CopiesGrouped(size_t AN) { return GroupedCount(AN) + (AN == 1 ? " copy" : " copies"); }

// The form that follows "would ", so it must stay an infinitive. Delete leaves the switch and
// shares the final return, which gives the function a value on every path.
const char* Doing(TCleanupAction AAction) {
  switch (AAction) {
    case caTrash:
      return "move to the trash";
    case caLink:
      return "replace with a hard link";
    case caReflink:
      return "replace with a reflink";
    case caDelete:
      break;
  }
  return "delete";
}

// The form for what has happened. BatchCounts raises its first letter by ASCII arithmetic, so each
// phrase must begin with a plain lower-case letter.
const char* Done(TCleanupAction AAction) {
  switch (AAction) {
    case caTrash:
      return "moved to the trash";
    case caLink:
      return "replaced with hard links";
    case caReflink:
      return "replaced with reflinks";
    case caDelete:
      break;
  }
  return "deleted";
}

// What the window's details call a file's outcome, before its path.
const char* DetailWords(TRemoveOutcome AOutcome) {
  switch (AOutcome) {
    case roVanished:
      return "vanished";
    case roChanged:
      return "changed since the search, left alone";
    // A failed lookup and a failed action read the same here; the headline that Indented puts
    // below tells them apart.
    case roUnchecked:
    case roRefused:
      return "refused";
    case roWouldRemove:
      return "would be removed";
    case roDiffer:
      return "differs from the kept copy, left alone";
    case roNotSupported:
      return "the file system cannot share blocks, left alone";
    case roNoKeptCopy:
      return "no kept copy holds the same bytes, left alone";
    case roRemoved:
      break;
  }
  return "removed";
}

// What the command line calls an outcome, before the path.
std::string LineWords(const TRemoveResult& AResult, bool ADryRun, TShowText AShow) {
  // Ends in a comma and a space, so each case below appends its own words directly.
  const std::string alone = ADryRun ? "would leave alone, " : "left alone, ";
  switch (AResult.Outcome) {
    case roRemoved:
      return Done(AResult.Action);
    case roWouldRemove:
      return std::string("would ") + Doing(AResult.Action);
    case roVanished:
      return "already gone";
    case roChanged:
      // The reason is empty when the lookup itself saw the change, and filled when a later check
      // did, as in "changed since the search (its status changed after it was listed)". Without
      // the test, empty brackets would be printed.
      return alone + "changed since the search" +
             (AResult.Reason.empty() ? "" : " (" + AShow(AResult.Reason) + ")");
    case roDiffer:
      return alone + "the bytes differ from the kept copy's";
    case roNotSupported:
      return alone + "the file system cannot share blocks";
    case roNoKeptCopy:
      return alone + "no kept copy is known to hold the same bytes";
    case roUnchecked:
      // A dry run puts the reason before the path, and OutcomeLine must then not add it again. In
      // a real run the outcome falls through to "refused" and OutcomeLine appends the reason.
      if (ADryRun) return alone + "cannot be checked (" + AShow(AResult.Reason) + ")";
      break;
    case roRefused:
      break;
  }
  return alone + "refused";
}

// Whether a text about the outcome says its reason: a failure, or a change the act itself
// found (the kept copy's, say).
bool ShowsReason(const TRemoveResult& AResult) {
  return Failed(AResult.Outcome) || (AResult.Outcome == roChanged && !AResult.Reason.empty());
}

// The line about the space a batch frees on the disk (its allocated blocks: a copy with other
// names, or blocks shared with another file, frees less than its size), where that is not
// the copies' size: "freed on the disk: 12,288 bytes"; empty where it is, or was not counted.
std::string FreedLine(const TBatchReport& AReport, uint64_t ASize, bool AWindow) {
  // Each text returned starts with a line break and absence is an empty string, so callers can
  // append the result without a test.
  if (!AReport.SpaceCounted) return {};
  const uint64_t freed = AReport.DryRun ? AReport.WouldFreeBytes : AReport.FreedBytes;
  // ASize must be the figure the caller has just printed, from the same kind of run. For 70 bytes
  // of copies that free 4096, the line appears; for equal numbers it would only repeat the size.
  if (freed == ASize) return {};
  if (AWindow)
    return std::string(AReport.DryRun ? "\nWould free on the disk: " : "\nFreed on the disk: ") +
           ByteSizeText(freed) + ".";
  return std::string(AReport.DryRun ? "\nwould free on the disk: " : "\nfreed on the disk: ") +
         ExactByteSizeText(freed);
}

// The reason under a file's path in the window's details: what happened, without the path
// the line above names, indented.
std::string Indented(const TRemoveResult& AResult) {
  std::string m = Headline(AResult.Outcome, AResult.Action);
  if (m.empty()) return {};
  if (ShowsReason(AResult)) m += "\n\n" + DisplayPath(AResult.FullPath) + "\n\n" + AResult.Reason;
  std::string r = "    ";
  // Four spaces follow each line break as well as opening the text, so all paragraphs stay under
  // their file: "A", a blank line and "B" become three lines that each start with the indent.
  for (char c : m) r += c == '\n' ? std::string("\n    ") : std::string(1, c);
  return r + "\n";
}

}  // namespace

// Outcomes without a headline are listed as cases rather than left to a default, so a compiler
// that checks enum switches can point out a new outcome that has no text yet.
std::string Headline(TRemoveOutcome AOutcome, TCleanupAction AAction) {
  switch (AOutcome) {
    case roChanged:
      return "The file has changed since the search, so it was left alone: another file, a link or a folder "
             "is "
             "at its path now, or its size or time has changed.";
    case roUnchecked:
      return "The file could not be checked against what the search found, so it was left alone.";
    // Only a refusal depends on the action; the other sentences hold whichever action was asked
    // for.
    case roRefused:
      switch (AAction) {
        case caTrash:
          return "The file could not be moved to the trash.";
        case caLink:
          return "The file could not be replaced with a hard link.";
        case caReflink:
          return "The file could not be replaced with a reflink.";
        case caDelete:
          break;
      }
      return "The file could not be deleted.";
    case roDiffer:
      return "The file's bytes differ from those of the kept copy it was to be replaced with (compared just "
             "now), so it was left alone.";
    case roNotSupported:
      return "The file system cannot share blocks between files (reflinks), so nothing was changed.";
    case roNoKeptCopy:
      return "No kept copy of its group is known to hold the same bytes, so it was left alone.";
    case roRemoved:
    case roWouldRemove:
    case roVanished:
      break;
  }
  return {};
}

// The view stays valid after the call because DetailWords returns string literals.
std::string_view OutcomeWords(TRemoveOutcome AOutcome) { return DetailWords(AOutcome); }

std::string OutcomeExplanation(TRemoveOutcome AOutcome, TCleanupAction AAction) {
  // These two outcomes have an empty headline, as no message box is due for them, so they get
  // their sentences here before Headline is asked. Removed still comes out empty.
  if (AOutcome == roVanished)
    return "Nothing was at its path any more when its turn came: it counts as gone.";
  if (AOutcome == roWouldRemove) return "The file is the very one the search saw: it would be removed.";
  return Headline(AOutcome, AAction);
}

std::string OutcomeText(const TRemoveResult& AResult) {
  std::string s = Headline(AResult.Outcome, AResult.Action);
  if (s.empty()) return s;
  s += "\n\n" + DisplayPath(AResult.FullPath);
  if (ShowsReason(AResult)) s += "\n\n" + AResult.Reason;
  return s;
}

std::string OutcomeLine(const TRemoveResult& AResult, bool ADryRun, TShowText AShow) {
  std::string s = LineWords(AResult, ADryRun, AShow) + ": " + AShow(AResult.FullPath);
  // The exception matches the dry-run case in LineWords. With the reason "Permission denied", a
  // dry run gives "would leave alone, cannot be checked (Permission denied): PATH" and a real run
  // "left alone, refused: PATH (Permission denied)".
  if (Failed(AResult.Outcome) && !(ADryRun && AResult.Outcome == roUnchecked))
    s += " (" + AShow(AResult.Reason) + ")";
  return s;
}

std::string BatchCounts(const TBatchReport& AReport) {
  std::string s = Done(AReport.Action);
  if (AReport.DryRun) s = std::string("would ") + Doing(AReport.Action);
  // Done and Doing phrases are written for the middle of a line; here one opens a sentence. 'm' -
  // 'a' + 'A' gives 'M', so "moved to the trash" becomes "Moved to the trash".
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  const size_t count = AReport.DryRun ? AReport.WouldRemove : AReport.Removed;
  const uint64_t bytes = AReport.DryRun ? AReport.WouldRemoveBytes : AReport.RemovedBytes;
  s += ": " + CopiesGrouped(count) + " (" + ByteSizeText(bytes) + ")." + FreedLine(AReport, bytes, true);
  // The table fixes the order of the lines, and a count of zero leaves its line out. A new kind of
  // count needs a row here to be seen in the window.
  const struct {
    size_t Count;
    const char* Text;
  } lines[] = {{AReport.Vanished, "Vanished before their turn (nothing at their path): "},
               {AReport.Changed, "Changed since the search, left alone: "},
               {AReport.Differ, "Bytes differ from the kept copy's, left alone: "},
               {AReport.NoKeptCopy, "No kept copy known to hold the same bytes, left alone: "},
               {AReport.NotSupported, "The file system cannot share blocks (reflinks), left alone: "},
               {AReport.Refused, "Refused by the system, left alone: "},
               {AReport.NotReached, "Not reached (stopped), left alone: "}};
  for (const auto& l : lines)
    if (l.Count > 0) s += "\n" + std::string(l.Text) + GroupedCount(l.Count);
  // The added sentence depends on Removed being zero: a journal error after some copies were
  // already removed must not claim that nothing changed.
  if (!AReport.JournalError.empty())
    s += "\n" + AReport.JournalError + (AReport.Removed ? "" : "\nNothing was changed.");
  return s;
}

std::string BatchDetails(const TBatchReport& AReport) {
  std::string s;
  for (const TBatchFileResult& r : AReport.NotRemoved)
    s += std::string(DetailWords(r.Outcome)) + ": " + DisplayPath(r.FullPath) + "\n" + Indented(r);
  return s;
}

std::string BatchLine(const TBatchReport& AReport) {
  const size_t alone = AReport.LeftAlone();
  // A dry run names the copies left alone even when there are none ("leave 0 copies alone"), while
  // the real run below drops its zero parts. FreedLine comes last in both because it begins a
  // second line.
  if (AReport.DryRun)
    return std::string("dry run: would ") + Doing(AReport.Action) + " " + Copies(AReport.WouldRemove) + ", " +
           ExactByteSizeText(AReport.WouldRemoveBytes) + ", leave " + Copies(alone) +
           " alone; nothing was changed" + FreedLine(AReport, AReport.WouldRemoveBytes, false);
  std::string s = std::string(Done(AReport.Action)) + ": " + Copies(AReport.Removed) + ", " +
                  ExactByteSizeText(AReport.RemovedBytes);
  if (alone) s += ", left alone: " + Copies(alone);
  if (AReport.Vanished) s += ", already gone: " + Copies(AReport.Vanished);
  return s + FreedLine(AReport, AReport.RemovedBytes, false);
}

std::string StoppedLine(const TBatchReport& AReport) {
  // The flag decides, not the count: a batch stopped with nothing left over still says "0 copies
  // not reached".
  if (!AReport.Stopped) return {};
  return "stopped: " + Copies(AReport.NotReached) + " not reached, left alone";
}
