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

// The start folder as the walk holds it: blanks trimmed, trailing slashes dropped, leading
// ones collapsed to one; the root is "" so that joining gives "/name".
std::string StartFolder(const std::string& ADirectory) {
  std::string start = Trim(ADirectory);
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
  FRoot = {};

  // Clean-up also on an exception from a handler.
  TFinally cleanup([this] {
    FBusy = false;
    FCurrentFolder.clear();
  });

  std::string spec = Trim(FFileSpec);
  if (spec.empty()) spec = "*.*";
  // An empty start folder walks nothing (it must not mean the root).
  if (Trim(FDirectory).empty()) return false;
  const TKvMask mask(spec);
  // Sub-folders are queued by the reader, so the setting holds for the whole walk.
  const bool subfolders = FSubdirectories;
  TFolderWalk walk(StartFolder(FDirectory), mask, subfolders, &FStopRequest);
  {
    TListingSource source(walk, FStopRequest, FThreads);
    try {
      Deliver(source, walk, subfolders);
    } catch (...) {
      FStopRequest = true;  // the reader ends its folder at once
      throw;
    }
  }

  if (FFoundCount > 0 && OnProgress) OnProgress(this);
  return FFoundCount > 0;
}

template <class TSource>
void TKvDirScan::Deliver(TSource& ASource, const TFolderWalk& AWalk, bool ASubfolders) {
  TFolderListing listing;
  std::string path;
  // Every folder the events have queued is taken in turn, also after a stop.
  uint64_t queued = 1;
  for (uint64_t taken = 0; taken < queued; ++taken) {
    if (!ASource.Next(listing)) break;
    if (taken == 0) FRoot = AWalk.Root();
    if (listing.Failed) ++FFoldersSkipped;
    if (!listing.Opened) continue;
    FCurrentFolder = listing.Path.empty() ? "/" : listing.Path;
    // After a stop a folder that opens still delivers its first entry, and that is all.
    if (FStopRequest) {
      ProcessMessages();
      if (OnProgress) OnProgress(this);
      continue;
    }
    ++FFoldersRead;
    for (const TListedEntry& e : listing.Entries) {
      ProcessMessages();
      if (OnProgress) OnProgress(this);
      if (FStopRequest) break;
      switch (e.Kind) {
        case TEntryKind::ekDots:
        case TEntryKind::ekFile:
          break;
        case TEntryKind::ekFolder:
          if (!ASubfolders) break;
          ++FFoundCount;
          ++queued;
          if (OnDirectoryFound) OnDirectoryFound(this, std::string(listing.Name(e)));
          break;
        case TEntryKind::ekFound:
          ++FFoundCount;
          if (!OnFileFound) break;
          path.assign(listing.Path).append(1, '/').append(listing.Name(e));
          FFoundId = e.Id;
          OnFileFound(this, path, e.Id.Size, faArchive | (e.ReadOnly ? faReadOnly : 0),
                      FileTimeToDateTime(e.MtimeSec));
          break;
      }
    }
  }
}
