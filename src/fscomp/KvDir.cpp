#include "fscomp/KvDir.h"

#include "fscomp/FolderReader.h"
#include "fscomp/ListingSource.h"
#include "rtl/DateTime.h"
#include "rtl/Finally.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

TKvDirScan::TKvDirScan(TComponent* AOwner) : TComponent(AOwner) {}

bool TKvDirScan::MatchSpec(std::string_view ASpec, std::string_view AName) {
  return TKvMask(ASpec).Matches(AName);
}

std::string TKvDirScan::ExtPart(std::string_view AText, int& ADotPos) {
  size_t p = AText.rfind('.');
  if (p == std::string_view::npos) {
    ADotPos = 0;
    return ".";
  }
  ADotPos = static_cast<int>(p + 1);
  return std::string(AText.substr(p));
}

namespace {

// The start folder as the walk holds it: blanks trimmed (unless ATrim is false), trailing
// slashes dropped, leading ones collapsed to one; the root is "" so that joining gives "/name".
std::string StartFolder(const std::string& ADirectory, bool ATrim) {
  std::string start = ATrim ? Trim(ADirectory) : ADirectory;
  if (start.empty()) return start;
  size_t lead = 0;
  while (lead + 1 < start.size() && start[lead] == '/' && start[lead + 1] == '/') ++lead;
  start.erase(0, lead);
  while (!start.empty() && start.back() == '/') start.pop_back();
  return start;
}

}  // namespace

bool TKvDirScan::Scan() {
  if (FBusy) return false;
  FStopRequest = false;
  FBusy = true;
  FFoundCount = 0;
  FFoldersRead = 0;
  FFoldersSkipped = 0;
  FSkippedFolders.clear();
  FRoot = {};
  {
    // Clean-up also on an exception from a handler.
    TFinally cleanup([this] {
      FBusy = false;
      FCurrentFolder.clear();
    });
    Walk();
  }
  // After the clean-up: the queue is freed and Busy is false when the last event comes. A
  // handler may start the next walk from it, so the result is taken first.
  const bool found = FFoundCount > 0;
  if (found && OnProgress) OnProgress(this);
  return found;
}

void TKvDirScan::Walk() {
  std::string spec = FTrimInputs ? Trim(FFileSpec) : FFileSpec;
  if (spec.empty()) spec = "*.*";
  const std::string start = StartFolder(FDirectory, FTrimInputs);
  // An empty start folder walks nothing (it must not mean the root).
  if ((FTrimInputs ? Trim(FDirectory) : FDirectory).empty()) return;
  const TKvMask mask(spec);
  // The reader queues every sub-folder; the events decide, folder by folder, which are
  // entered. Read-ahead only pays when sub-folders are walked: a walk of one folder that
  // Subdirectories turns into a tree goes on on one thread.
  TFolderWalk walk(start, mask, true, &FStopRequest);
  TListingSource source(walk, FStopRequest, FSubdirectories ? FThreads : 1);
  try {
    Deliver(source, walk);
  } catch (...) {
    FStopRequest = true;  // the reader ends its folder at once
    throw;
  }
}

template <class TSource>
void TKvDirScan::Deliver(TSource& ASource, const TFolderWalk& AWalk) {
  TFolderListing listing;
  std::string path;
  // The reader's queue holds every sub-folder of every folder it read, in order; for each,
  // whether the events queued it (Subdirectories on at that entry, no stop yet). A folder
  // the events did not queue is passed over without a word, and so are its own.
  std::deque<bool> queued{true};
  size_t wanted = 1;
  for (bool first = true; wanted > 0 && ASource.Next(listing); first = false) {
    if (first) FRoot = AWalk.Root();
    const bool take = queued.front();
    queued.pop_front();
    if (!take) {
      for (const TListedEntry& e : listing.Entries)
        if (e.Kind == TEntryKind::ekFolder) queued.push_back(false);
      continue;
    }
    --wanted;
    if (listing.Failed) {
      ++FFoldersSkipped;
      FSkippedFolders.push_back({listing.Path.empty() ? "/" : listing.Path, listing.Error});
    }
    if (!listing.Opened) continue;
    FCurrentFolder = listing.Path.empty() ? "/" : listing.Path;
    DeliverFolder(listing, path, queued, wanted);
  }
}

void TKvDirScan::DeliverFolder(const TFolderListing& AListing, std::string& APath, std::deque<bool>& AQueued,
                               size_t& AWanted) {
  size_t i = 0;
  // After a stop a folder that opens still delivers its first entry, and that is all.
  if (FStopRequest) {
    ProcessMessages();
    if (OnProgress) OnProgress(this);
  } else {
    ++FFoldersRead;
    for (; i < AListing.Entries.size(); ++i) {
      const TListedEntry& e = AListing.Entries[i];
      ProcessMessages();
      if (OnProgress) OnProgress(this);
      if (FStopRequest) break;
      switch (e.Kind) {
        case TEntryKind::ekDots:
        case TEntryKind::ekFile:
          break;
        case TEntryKind::ekFolder:
          // Read at this entry: a handler may turn it off (or on) during the walk.
          AQueued.push_back(FSubdirectories);
          if (!FSubdirectories) break;
          ++AWanted;
          ++FFoundCount;
          if (OnDirectoryFound) OnDirectoryFound(this, std::string(AListing.Name(e)));
          break;
        case TEntryKind::ekFound:
          ++FFoundCount;
          if (!OnFileFound) break;
          APath.assign(AListing.Path).append(1, '/').append(AListing.Name(e));
          FFoundId = e.Id;
          FFoundCtimeNs = e.CtimeNs;
          OnFileFound(this, APath, e.Id.Size, faArchive | (e.ReadOnly ? faReadOnly : 0),
                      FileTimeToDateTime(e.MtimeSec));
          break;
      }
    }
  }
  // The sub-folders not looked at (after a stop) are not entered.
  for (; i < AListing.Entries.size(); ++i)
    if (AListing.Entries[i].Kind == TEntryKind::ekFolder) AQueued.push_back(false);
}
