#pragma once
// Replacing a surplus copy by the data of a kept copy while its path keeps working, and
// giving the path a file of its own again.
//
//   hard link  the copy's path then names the kept file (one inode, one set of blocks):
//              the kept file is linked under a temporary name in the copy's folder, the
//              copy's identity is checked once more, and the new name is renamed over the
//              copy. The path is never missing, and a failure leaves the copy as it was.
//   reflink    the copy keeps its inode, mode, owner and times and shares the kept copy's
//              blocks (the kernel's FIDEDUPERANGE, which compares the bytes itself under
//              its locks and refuses where they differ). Btrfs and XFS can; ext4 and tmpfs
//              cannot, which is an outcome of its own.
//   unshare    the undo of either: the path gets a new file with the bytes it shows now and
//              the copy's own mode, owner and times, renamed over it (so a new inode).
//
// Both files come from lookups that found them again from the walk's start folder without
// following links (TFoundFile, lsMatch) and are opened relative to their verified folders
// without following links. Before anything changes, the copy must still carry the stamp the
// plan recorded, status-change time included; the kept file its identity (not its ctime:
// every link made to it moves that). Nothing here throws for file-system trouble.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "fscomp/FileIdentity.h"
#include "rtl/UniqueFd.h"

// What a plan records of a copy it will act on: the walk's identity and the status-change
// time, which moves with any change of the inode (a write, chmod, chown, a new name), so a
// copy touched after the plan in any way is left alone.
struct TFileStamp {
  TFileIdentity Identity;
  int64_t CtimeNs = 0;
  bool operator==(const TFileStamp&) const = default;
};

inline TFileStamp StampOf(const struct stat& ASt) {
  return {IdentityOf(ASt), MtimeKey(ASt.st_ctim.tv_sec, ASt.st_ctim.tv_nsec)};
}

// Whether a status shows the very regular file the stamp was taken of, unchanged.
inline bool IsStampedFile(const struct stat& ASt, const TFileStamp& AStamp) {
  return S_ISREG(ASt.st_mode) && StampOf(ASt) == AStamp;
}

// What undo gives a path back: the copy's own mode, owner and times.
struct TOwnAttrs {
  mode_t Mode = 0;  // the permission bits, set-id and sticky bits included
  uid_t Uid = 0;
  gid_t Gid = 0;
  int64_t AtimeNs = 0;
  int64_t MtimeNs = 0;
  bool operator==(const TOwnAttrs&) const = default;
};

inline TOwnAttrs OwnAttrsOf(const struct stat& ASt) {
  return {static_cast<mode_t>(ASt.st_mode & 07777), ASt.st_uid, ASt.st_gid,
          MtimeKey(ASt.st_atim.tv_sec, ASt.st_atim.tv_nsec),
          MtimeKey(ASt.st_mtim.tv_sec, ASt.st_mtim.tv_nsec)};
}

// The status of the file a lookup found (fstatat relative to its folder, the link itself
// where it is one). Returns 0 or the errno.
int StatFoundFile(const TFoundFile& AFound, struct stat& ASt);

// ---------------------------------------------------------------------------------------
// Byte for byte.

enum class TBytesVerdict {
  bvEqual,   // the same size and the same bytes
  bvDiffer,  // another size, or a byte that differs
  bvError,   // a read failed (Error)
  bvStopped  // AStop was set before the end
};

struct TBytesCompare {
  TBytesVerdict Verdict = TBytesVerdict::bvError;
  int Error = 0;
};

// Compares two open files from their first byte to their end in reads of 1 MiB (a file
// larger than that is announced to the kernel as read once in order). Files of different
// sizes differ without a read; a file that grows or shrinks while being read differs (or
// fails) where that shows. AStop, when given, is checked before each read. Costs one pass
// over both files.
TBytesCompare CompareFileBytes(int AFd1, int AFd2, const std::atomic<bool>* AStop = nullptr);

// ---------------------------------------------------------------------------------------
// Linking, reflinking, unsharing.

enum class TLinkOutcome {
  loDone,          // done: the path names the kept file, shares its blocks, or has its own file again
  loAlready,       // nothing to do: the copy is the kept file already (the same inode)
  loChanged,       // the copy, the kept file or what is at the path is no longer what the plan
                   // recorded: nothing done
  loDiffer,        // the bytes differ: nothing done
  loOtherFs,       // the two are on different file systems (or mounts): nothing done
  loNotSupported,  // this file system cannot share blocks between files: nothing done
  loStopped,       // AStop was set: nothing done (a reflink may have shared some identical blocks)
  loRefused        // the system refused (Error): nothing done
};
using enum TLinkOutcome;

struct TLinkResult {
  TLinkOutcome Outcome = loRefused;
  int Error = 0;       // the errno behind loRefused (and loOtherFs, loNotSupported when the kernel said it)
  std::string Reason;  // for anything but loDone/loAlready: why, in plain words, without the path
  bool Ok() const { return Outcome == loDone || Outcome == loAlready; }
};

// The kept copy of a group, opened once for all the copies linked to it. Before each act
// its status is taken again from the open descriptor: a kept file changed since the plan
// (its size or modification time) refuses every act. Not its ctime: each link made to it
// moves that.
class TKeptFile {
 public:
  // Opens the file AFound matched (relative to its verified folder, following no link, not
  // moving its access time where the kernel allows) and checks it against AId. Takes over
  // AFound, whose folder a hard link is made from.
  TKeptFile(TFoundFile&& AFound, const TFileIdentity& AId);
  // loDone when it is open and as recorded; else why not (every act then returns this).
  const TLinkResult& Status() const { return FStatus; }
  int Fd() const { return FFd.Get(); }
  const TFoundFile& Found() const { return FFound; }
  const TFileIdentity& Identity() const { return FId; }

 private:
  TFoundFile FFound;
  TFileIdentity FId;
  TUniqueFd FFd;
  TLinkResult FStatus;
};

// Closes descriptors on threads of its own. A replaced copy loses its last name in the rename
// over it and its blocks with its last descriptor: on a file system mounted with online
// discard that close waits for the device (hundreds of microseconds a file on a virtual
// disk), and a batch need not wait for it file after file. At most AMaxPending descriptors
// wait at once (a Release beyond that waits for room), so a batch holds only a few more
// open. The threads start with the first Release; the destructor waits for every close.
class TFdReleaser {
 public:
  explicit TFdReleaser(unsigned AThreads = 4, size_t AMaxPending = 64);
  ~TFdReleaser();
  TFdReleaser(const TFdReleaser&) = delete;
  TFdReleaser& operator=(const TFdReleaser&) = delete;

  void Release(TUniqueFd&& AFd);

 private:
  struct TState;
  std::unique_ptr<TState> F;
};

// Whether a hard link compares the bytes itself first, or the caller has just done so.
enum class TByteCheck { bcCompare, bcJustCompared };
using enum TByteCheck;

// Replaces ACopy's path with a hard link to AKept. ACopy (lsMatch) must still carry
// ACopyStamp, and be on AKept's file system. With bcCompare the bytes are compared first
// (as CompareFileBytes does). The kept file is linked under a new name
// ".twinsweep-link-XXXXXX" in the copy's folder, the new name is checked to be the kept
// file as recorded, the copy's stamp is checked once more, and the name is renamed over the
// copy. On any failure the temporary name is removed and the copy is as it was. What is
// left: a change of the copy between its last check and the rename (no system call
// compares and renames in one step), and a temporary name when the process dies between
// the two steps (the journal's reconciliation removes that name: ReconcileJournal). Costs,
// beyond the comparison, nine system calls: the kept file's fstat, the copy's open and
// fstat, linkat, two fstatat, renameat, and the close of the copy, which frees its blocks:
// ARelease, when given, does that close on a thread of its own.
TLinkResult HardLinkCopy(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, const TKeptFile& AKept,
                         TByteCheck ACheck = bcCompare, const std::atomic<bool>* AStop = nullptr,
                         TFdReleaser* ARelease = nullptr);

// For tests of a process killed between the two steps of a hard link: called, when set,
// once the kept file has its temporary name in the copy's folder, before the rename.
extern void (*HardLinkTestHook)();

// Makes ACopy share AKept's blocks with FIDEDUPERANGE, in pieces of at most 16 MiB (the
// kernel caps each call; a piece it does in part is continued). The copy is opened
// read-only (the kernel lets its owner, a user who may write it, or root dedupe it) and
// again for writing only where an older kernel insists. The kernel compares each piece
// under its locks: a piece that differs ends with loDiffer, leaving the pieces before it
// shared (their bytes are the same, so the copy's contents never change). The copy keeps
// its inode, mode, owner and times, its status-change time included (btrfs and XFS leave
// all of them as they were). loNotSupported where the file system has no shared blocks
// (ext4, tmpfs), said by the kernel before anything happens.
TLinkResult ReflinkCopy(const TFoundFile& ACopy, const TFileStamp& ACopyStamp, const TKeptFile& AKept,
                        const std::atomic<bool>* AStop = nullptr);

// Gives the path AAt a file of its own again: AAt must name (lsMatch) the file AExpected
// describes (the kept file after a hard link, the copy's own inode after a reflink). Its
// bytes are copied into a new file ".twinsweep-undo-XXXXXX" in the same folder, which gets
// AAttrs' owner (where the system permits: EPERM leaves the caller's), mode and times and
// is flushed to the disk; then, after checking that the path still names what it named,
// the new file is renamed over it. The path thus gets a new inode, with its own blocks; the
// kept file is not touched. A failure removes the new file and leaves the path as it was.
TLinkResult UnshareFound(const TFoundFile& AAt, const TFileIdentity& AExpected, const TOwnAttrs& AAttrs,
                         const std::atomic<bool>* AStop = nullptr);

// UnshareFound in two steps, so that many files share the disk's flushes: Prepare does all
// but the last part (the new file is written, given its attributes, and its writing back
// started); Finish waits for it to reach the disk, checks that the path still names what it
// named, and renames the new file over it. Between the two the path is as it was. Prepare a
// few, then finish them in turn: the first flush carries the others. An unshare prepared
// and not finished removes its new file when it goes. Move-only; holds two descriptors
// (and its folder's) while prepared.
class TPreparedUnshare {
 public:
  TPreparedUnshare() = default;
  ~TPreparedUnshare();
  TPreparedUnshare(TPreparedUnshare&&) = default;
  TPreparedUnshare& operator=(TPreparedUnshare&&) = delete;
  TPreparedUnshare(const TPreparedUnshare&) = delete;
  TPreparedUnshare& operator=(const TPreparedUnshare&) = delete;

  // loDone when prepared; else why not (nothing is left behind).
  TLinkResult Prepare(const TFoundFile& AAt, const TFileIdentity& AExpected, const TOwnAttrs& AAttrs,
                      const std::atomic<bool>* AStop = nullptr);
  // After a successful Prepare: the result of the whole unshare.
  TLinkResult Finish();

 private:
  void Discard();

  TSharedFd FDir;
  std::string FName, FTmp;
  TFileIdentity FExpected;
  ino_t FIno = 0;
  TUniqueFd FOut;
};
