#pragma once
// What a removal did, as a value, and every word the window and the command line say about
// it. An outcome carries its kind, the path, the error number and the reason as fields; the
// texts are made from those fields here and nowhere else, and never read back. Each front
// end only chooses where a text goes (a message box, its details, standard output or error).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Trash and delete remove the copy's path; link and reflink keep the path and give it the
// data of a kept copy that holds the same bytes (a hard link to it, or its shared blocks).
enum class TCleanupAction { caTrash, caDelete, caLink, caReflink };
using enum TCleanupAction;

enum class TRemoveOutcome {
  roRemoved,       // the file left its path by this action
  roWouldRemove,   // a dry run: the file is the very one the search saw; nothing was done
  roVanished,      // nothing was at the path any more: the copy is gone all the same
  roChanged,       // something else is at the path now: nothing was done
  roUnchecked,     // the lookup failed (permission, I/O): nothing is known, nothing was done
  roRefused,       // the action failed: nothing was done
  roDiffer,        // the bytes differ from the kept copy's (compared just before): nothing was done
  roNotSupported,  // reflink: this file system cannot share blocks: nothing was done
  roNoKeptCopy     // link, reflink: no kept copy of its group is known to hold the same bytes
};
using enum TRemoveOutcome;

struct TRemoveResult {
  TRemoveOutcome Outcome = roRefused;
  TCleanupAction Action = caDelete;  // the action asked for (or, in a dry run, checked for)
  std::string FullPath;              // as the walk reported it
  int Error = 0;                     // roUnchecked, roRefused: the errno, when there is one
  std::string Reason;                // roUnchecked, roRefused: why, in words (the system's text
                                     // for Error, or the action's own words)
  // For roRemoved by a move to the trash: the trash folder and the entry's name there.
  std::string TrashDir, TrashEntry;
};

// Whether the copy is gone after it (removed, or vanished before its turn). A copy replaced
// by a link counts as gone: its path now names the kept copy's data.
inline bool LeftItsPath(TRemoveOutcome AOutcome) { return AOutcome == roRemoved || AOutcome == roVanished; }

// Whether the action keeps the copy's path, giving it a kept copy's data (link, reflink).
inline bool Links(TCleanupAction AAction) { return AAction == caLink || AAction == caReflink; }

// The first paragraph of a message box about an outcome, such as "The file could not be
// deleted."; empty for an outcome that needs no box (removed, would remove, vanished).
std::string Headline(TRemoveOutcome AOutcome, TCleanupAction AAction);

// What happened to a file, in a few words for a list: "vanished", "changed since the search,
// left alone", "refused", "removed", "would be removed".
std::string_view OutcomeWords(TRemoveOutcome AOutcome);
// What a kind of outcome means, once for every file of that kind: Headline's sentence, and for
// a copy that vanished "Nothing was at its path any more when its turn came: it counts as
// gone."; empty for removed.
std::string OutcomeExplanation(TRemoveOutcome AOutcome, TCleanupAction AAction);

// The message box about an outcome: its headline, the path (DisplayPath) and, for a lookup
// or an action that failed, the reason, as paragraphs. Empty where Headline is.
std::string OutcomeText(const TRemoveResult& AResult);

// How a front end writes a path or a reason into a line (TextEscaped, DisplayPath).
using TShowText = std::string (*)(std::string_view);

// One file of a batch as the command line names it: "left alone, changed since the
// search: PATH", "already gone: PATH"; with ADryRun "would delete: PATH", "would leave
// alone, cannot be checked (REASON): PATH". AShow writes the path and the reason.
std::string OutcomeLine(const TRemoveResult& AResult, bool ADryRun, TShowText AShow);

struct TBatchReport;

// The counts of a batch as the window says them: "Moved to the trash: 5 copies (70 bytes)."
// then the space freed on the disk where it differs, a line for each kind of copy left alone
// or gone before its turn, and why the journal could not be written.
std::string BatchCounts(const TBatchReport& AReport);

// Every file of a batch that was not removed, each as "changed since the search, left alone:
// PATH" with what happened below it, indented (for the details of a message box).
std::string BatchDetails(const TBatchReport& AReport);

// The counts of a batch in one line, as the command line ends it: "moved to the trash:
// 3 copies, 11 bytes, left alone: 1 copy, already gone: 1 copy"; for a dry run "dry run:
// would delete 3 copies, 1,789,194 bytes (1.79 MB), leave 1 copy alone; nothing was
// changed". The size is exact with the rounded one beside it (ExactByteSizeText), for a
// script that reads it and a person. Where the space freed on the disk (allocated
// blocks) is not the copies' size, a second line gives it: "freed on the disk: 12,288 bytes
// (12.3 kB)" ("would free on the disk: ..." for a dry run).
std::string BatchLine(const TBatchReport& AReport);

// The line about the files a stop left: "stopped: 4 copies not reached, left alone"; empty
// when the batch was not stopped.
std::string StoppedLine(const TBatchReport& AReport);
