#pragma once
// TKvDirScan: a breadth-first walk of a folder tree on the calling thread, reporting every
// file whose name matches a file specification (its own mask rule, MatchSpec) and every
// sub-folder it queues. It lets the application process messages once per directory entry,
// so a window stays responsive and a stop request is honoured in the middle of a walk.
//
// Linux rules: hidden entries (a name beginning with "."), entries that are neither regular
// files nor folders, and symbolic links are never reported nor entered; pseudo file systems
// (proc, sysfs and the like) are not entered; a folder already walked in this run (same
// device and inode) is not entered again; folders that cannot be read are skipped without an
// event, and listed with the reason (SkippedFolders).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fscomp/FileIdentity.h"
#include "fscomp/KvMask.h"
#include "rtl/Component.h"
#include "rtl/DateTime.h"

// Win32 attribute bits, as reported in Attr.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;

// Size is the whole 64-bit size in bytes.
using TFileFound =
    std::function<void(TObject* Sender, const std::string& Filename, int64_t Size, int Attr, TDateTime Time)>;
using TDirectoryFound = std::function<void(TObject* Sender, const std::string& Pathname)>;

class TFolderWalk;
struct TFolderListing;

// A folder the walk queued but could not open or read to its end.
struct TSkippedFolder {
  std::string Path;  // as reported ("/" for the root)
  int Error = 0;     // the errno of the failure
};

class TKvDirScan : public TComponent {
 public:
  explicit TKvDirScan(TComponent* AOwner = nullptr);

  bool Busy() const { return FBusy; }
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(const std::string& AValue) { FDirectory = AValue; }
  const std::string& FileSpec() const { return FFileSpec; }
  void SetFileSpec(const std::string& AValue) { FFileSpec = AValue; }
  bool Subdirectories() const { return FSubdirectories; }
  void SetSubdirectories(bool AValue) { FSubdirectories = AValue; }

  // Whether Directory and FileSpec lose their leading and trailing blanks and control
  // characters before a walk (the default, as the window's boxes want); false takes them
  // exactly as they are (the command line).
  bool TrimInputs() const { return FTrimInputs; }
  void SetTrimInputs(bool AValue) { FTrimInputs = AValue; }

  // 1: everything on the calling thread. 2 or more: at most that many threads (32 by
  // default) read folders ahead of the events, several at once, when Subdirectories is on
  // as the walk starts: two at first, more while the disk is what they wait for. For a tree that does not
  // change during the walk, all give the same events in the same order, also when a handler turns
  // Subdirectories off or calls Stop. A tree that changes may differ: a folder read ahead before a handler
  // removed it still delivers the files it held then, where one thread would find it gone. One thread reads
  // each folder only when the events reach it.
  int Threads() const { return FThreads; }
  void SetThreads(int AValue) { FThreads = std::clamp(AValue, 1, MaxThreads); }
  static constexpr int MaxThreads = 256;

  TFileFound OnFileFound;
  TDirectoryFound OnDirectoryFound;
  TNotifyEvent OnProgress;

  // One complete walk; returns when it is over. True when at least one file matched or one
  // sub-folder was queued. False at once (and nothing happens) while a walk is running.
  // An exception from an event handler ends the walk and reaches the caller, Busy False.
  bool Scan();
  // Asks the running walk to end at its next directory entry.
  void Stop() { FStopRequest = true; }  // may be called from any thread

  // Walk statistics of the current or last walk (for progress displays).
  uint64_t FoldersRead() const { return FFoldersRead; }
  // Folders that were queued but could not be opened or read (permission, I/O, vanished).
  uint64_t FoldersSkipped() const { return FFoldersSkipped; }
  // Those folders, in the order of the walk, each with the reason.
  const std::vector<TSkippedFolder>& SkippedFolders() const { return FSkippedFolders; }
  // The folder being read now (empty when idle).
  const std::string& CurrentFolder() const { return FCurrentFolder; }
  // The start folder of the current or last walk, valid once the walk has opened it: the
  // place every later lookup of a reported file starts from.
  const TWalkRoot& Root() const { return FRoot; }
  // The identity of the file being reported; valid inside OnFileFound.
  const TFileIdentity& FoundIdentity() const { return FFoundId; }
  // Its status-change time in nanoseconds (MtimeKey); valid inside OnFileFound.
  int64_t FoundCtimeNs() const { return FFoundCtimeNs; }

  // Whether AName matches the file specification ASpec (case-blind, Unicode-aware). See TKvMask.
  static bool MatchSpec(std::string_view ASpec, std::string_view AName);
  // The extension of AText (from its last "." to the end, dot included) and the 1-based
  // position of that dot; "." and 0 when there is none.
  static std::string ExtPart(std::string_view AText, int& ADotPos);

 private:
  void Walk();
  template <class TSource>
  void Deliver(TSource& ASource, const TFolderWalk& AWalk);
  // The events of one folder the events queued. Appends to AQueued, for each sub-folder the
  // reader queued, whether the events did, and counts those in AWanted.
  void DeliverFolder(const TFolderListing& AListing, std::string& APath, std::deque<bool>& AQueued,
                     size_t& AWanted);

  bool FBusy = false;
  std::atomic<bool> FStopRequest = false;
  bool FSubdirectories = false;
  bool FTrimInputs = true;
  std::string FDirectory;
  std::string FFileSpec = "*.*";
  int64_t FFoundCount = 0;
  uint64_t FFoldersRead = 0;
  uint64_t FFoldersSkipped = 0;
  std::vector<TSkippedFolder> FSkippedFolders;
  int FThreads = 32;
  std::string FCurrentFolder;
  TWalkRoot FRoot;
  TFileIdentity FFoundId;
  int64_t FFoundCtimeNs = 0;
};
