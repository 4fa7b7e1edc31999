#pragma once
// Which copies of a name hold the same bytes.
//
// The copies of a group are sorted into content classes in named steps, each reading as
// little as it can:
//   1. sizes      copies of a size no other copy has differ from all others: nothing is read
//                 (each is still re-found and opened once: one that cannot be read shows "?");
//   2. edges      copies of a shared size hash their first and last block (4 KiB each), one
//                 pread of each; a file of at most two blocks is read whole here (and a
//                 small file is fetched from the disk whole, in one request: cheaper than
//                 two requests later);
//   3. middles    copies whose edges agree with another copy's hash the rest of the file,
//                 in large sequential reads. Together with step 2 each byte is read at most
//                 once, and a file met again (a hard link, a copy listed in two groups) is
//                 not read again.
// Hashes are XXH3-128. Copies get letters A, B, C… in the order of the first copy of each
// class in the given order, so the letters of a group never change while it is shown.
//
// Every file is re-found from the walk's start folder (TFileFinder) and opened relative
// to its verified parent without following links and without blocking; it is read only while
// it is still the regular file the walk saw. A copy that is gone, refused, swapped for
// something else (a FIFO, a device, a link) or changed while being read is never hung on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fscomp/FileIdentity.h"

class TFileList;

// One copy of a group.
struct TContentCopy {
  std::string FullPath;    // as the walk reported it: shown, and re-found from the start folder
  TFileIdentity Identity;  // what the walk saw; the copy is read only while it is still that file
  bool Gone = false;       // flagged "D": not compared, shows nothing
};

// The copies of the records AIndices of AList (as CopiesOf gives them), in that order; a
// record flagged "D" is gone.
std::vector<TContentCopy> ContentCopiesOf(const TFileList& AList, const std::vector<size_t>& AIndices);

enum class TContentState {
  csPending,     // not known yet: "…"
  csLetter,      // Letter holds the class: "A", "B"…
  csUnreadable,  // could not be read, or was not the walk's regular file any more: "?"
  csGone         // flagged gone, or found missing: ""
};

struct TContentMark {
  TContentState State = TContentState::csPending;
  uint32_t Letter = 0;  // 0 is "A", 25 "Z", 26 "AA"…; meaningful for csLetter only
  bool operator==(const TContentMark&) const = default;
};

// The content mark of each record of a TFileList (indexed by record index, Count() entries),
// as CompareContents (Pipeline.h) gives it. Letters compare within one group only.
using TRecordContent = std::vector<TContentMark>;

// The text of a letter (0 → "A", 26 → "AA", as spreadsheet columns) and of a mark.
std::string ContentLetterText(uint32_t ALetter);
std::string ContentText(const TContentMark& AMark);

// Whether a copy's contents exist in no other present copy (the deletion warning).
enum class TContentUniqueness {
  cuUnique,       // no other present copy holds these bytes (a copy that cannot be read holds none)
  cuShared,       // another present copy holds the same bytes
  cuNotYetKnown,  // the comparison has not got that far (or was stopped before it did)
  cuUnknown       // the copy itself cannot be read (or is gone), so its contents are not known
};

struct TContentProgress {
  uint64_t BytesRead = 0;  // file contents read so far
  size_t CopiesDone = 0;   // copies with a verdict, of
  size_t CopiesTotal = 0;  // the copies not flagged gone
};

struct TContentOptions {
  uint32_t EdgeBytes = 4096;              // the first and the last block hashed in the edge step
  uint32_t ReadBytes = 1u << 20;          // the largest single read: a stop is noticed between reads
  uint32_t FetchWholeBytes = 128u << 10;  // a file no larger is fetched whole by the edge step
  // Called on the comparing thread before every read of a file's contents, with the copy's
  // path, the offset and the length; a non-zero errno fails that read (the copy shows "?").
  // A seam for counting, slowing down or refusing reads.
  std::function<int(const std::string& APath, uint64_t AOffset, size_t ALength)> BeforeRead;
  // Called on the comparing thread after every read and every verdict.
  std::function<void(const TContentProgress&)> OnProgress;
};

// What the comparison found out about one copy.
struct TContentVerdict {
  TContentState State = TContentState::csPending;  // csLetter (then Class), csUnreadable or csGone
  uint64_t Class = 0;                              // equal classes hold equal bytes
};

// The comparison itself, on the caller's thread. Keeps what it hashed of each file (by
// identity) for its lifetime, so one object comparing several groups reads no file twice.
class TContentClassifier {
 public:
  // ACancel is checked before every read and every file; it must outlive the object.
  TContentClassifier(TWalkRoot ARoot, TContentOptions AOptions, const std::atomic<bool>& ACancel);
  ~TContentClassifier();
  TContentClassifier(const TContentClassifier&) = delete;
  TContentClassifier& operator=(const TContentClassifier&) = delete;

  // Sorts ACopies into classes. AResolved(index, verdict) is called once per copy, as soon as
  // its verdict is known: copies flagged gone first, the rest by size group in the order of
  // their first copy. Returns false when cancelled; copies without a verdict then stay pending.
  bool Compare(const std::vector<TContentCopy>& ACopies,
               const std::function<void(size_t, const TContentVerdict&)>& AResolved);
  // The number of copies the progress counts against (several groups in one run); by default
  // each Compare adds the copies of its group not flagged gone.
  void SetCopiesTotal(size_t ATotal) {
    FProgress.CopiesTotal = ATotal;
    FTotalSet = true;
  }

  uint64_t BytesRead() const { return FBytesRead; }
  uint64_t Reads() const { return FReads; }

 private:
  struct THash {
    uint64_t Lo = 0, Hi = 0;
    bool operator==(const THash&) const = default;
  };
  struct TKnown {  // what was hashed of one file
    std::optional<THash> Edges, Middle;
  };
  struct TClassKey {  // equal keys: equal bytes
    int64_t Size = 0;
    THash Edges, Middle;
    bool operator==(const TClassKey&) const = default;
  };
  struct TIdentityHasher {
    size_t operator()(const TFileIdentity& A) const;
  };
  struct TClassHasher {
    size_t operator()(const TClassKey& A) const;
  };
  enum class TRead { rOk, rUnreadable, rGone, rCancelled };
  class TOpenFile;

  TRead Open(const TContentCopy& ACopy, TOpenFile& AFile);
  TRead HashRange(TOpenFile& AFile, const TContentCopy& ACopy, uint64_t AOffset, uint64_t ALength);
  TRead HashedPart(const TContentCopy& ACopy, std::optional<THash> TKnown::*APart, THash& AHash,
                   const std::function<TRead(TOpenFile&)>& AReadPart);
  TRead EdgeHash(const TContentCopy& ACopy, THash& AHash);
  TRead MiddleHash(const TContentCopy& ACopy, THash& AHash);
  TRead Verified(TOpenFile& AFile, const TContentCopy& ACopy);
  TRead Probe(const TContentCopy& ACopy);
  TRead Lookup(const TContentCopy& ACopy);
  bool CompareSizeGroup(const std::vector<TContentCopy>& ACopies, const std::vector<size_t>& AMembers,
                        const std::function<void(size_t, const TContentVerdict&)>& AResolve);
  uint64_t ClassOf(const TClassKey& AKey);
  void Progress();
  bool Cancelled() const { return FCancel.load(std::memory_order_relaxed); }

  TFileFinder FFinder;
  TContentOptions FOptions;
  const std::atomic<bool>& FCancel;
  std::unique_ptr<char[]> FBuffer;
  void* FState;  // the streaming hash state (XXH3_state_t, kept out of this header)
  std::unordered_map<TFileIdentity, TKnown, TIdentityHasher> FKnown;
  std::unordered_map<TClassKey, uint64_t, TClassHasher> FClasses;
  uint64_t FNextClass = 0;
  uint64_t FBytesRead = 0;
  uint64_t FReads = 0;
  TContentProgress FProgress;
  bool FTotalSet = false;
};

// The marks of one group from the verdicts as they come: the letters follow the order of the
// copies (a class gets its letter once every earlier copy has a verdict) and never change.
class TContentMarks {
 public:
  explicit TContentMarks(const std::vector<TContentCopy>& ACopies);

  void Resolve(size_t AIndex, const TContentVerdict& AVerdict);
  // A copy deleted or found missing by the caller: counts no more as present; letters stay.
  void MarkGone(size_t AIndex);

  size_t Count() const { return FMarks.size(); }
  const std::vector<TContentMark>& Marks() const { return FMarks; }
  TContentUniqueness Uniqueness(size_t AIndex) const;

 private:
  void Advance();

  std::vector<TContentMark> FMarks;
  std::vector<TContentVerdict> FVerdicts;
  std::vector<int64_t> FSizes;
  std::unordered_map<uint64_t, uint32_t> FLetters;             // class → letter
  std::unordered_map<uint64_t, std::vector<size_t>> FWaiting;  // class → copies awaiting its letter
  size_t FFrontier = 0;                                        // every copy before it has a verdict
  uint32_t FNextLetter = 0;
};

// Compares one group on a thread of its own, started at construction; the caller's thread
// never waits for a file. Cancelled at once by Cancel() or the destructor (within one read
// of at most TContentOptions::ReadBytes).
class TContentComparison {
 public:
  // AOnChanged is called on the comparing thread when the marks changed since the last call of
  // Marks() (once, until Marks() is called again), and when the comparison ends. A window
  // posts it to its own thread and reads Marks() there; it must not wait for the caller's
  // thread (the destructor joins the comparing thread).
  TContentComparison(TWalkRoot ARoot, std::vector<TContentCopy> ACopies, std::function<void()> AOnChanged,
                     TContentOptions AOptions = {});
  ~TContentComparison();
  TContentComparison(const TContentComparison&) = delete;
  TContentComparison& operator=(const TContentComparison&) = delete;

  void Cancel() { FCancel = true; }
  bool Done() const { return FDone; }  // finished or stopped; no more reads will happen

  // A copy of the marks, in the order of the copies given; re-arms AOnChanged.
  std::vector<TContentMark> Marks() const;
  TContentMark Mark(size_t AIndex) const;
  TContentUniqueness Uniqueness(size_t AIndex) const;
  void MarkGone(size_t AIndex);
  uint64_t BytesRead() const { return FBytesRead; }

 private:
  void Run(TWalkRoot ARoot, std::vector<TContentCopy> ACopies, TContentOptions AOptions);
  void Changed();

  std::function<void()> FOnChanged;
  mutable std::mutex FLock;
  TContentMarks FMarks;  // guarded by FLock
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FDone{false};
  mutable std::atomic<bool> FUnseen{false};  // a change was notified that Marks() has not read yet
  std::atomic<uint64_t> FBytesRead{0};
  std::jthread FThread;  // last: starts after everything above exists, joins before it goes
};

// The command line's comparison: every group on the caller's thread, each file read at most
// once in the whole run. Returns the marks of each group (copies the comparison did not reach
// before ACancel stay pending).
std::vector<std::vector<TContentMark>> CompareContentOfGroups(
    const TWalkRoot& ARoot, const std::vector<std::vector<TContentCopy>>& AGroups,
    const std::atomic<bool>& ACancel, TContentOptions AOptions = {});
