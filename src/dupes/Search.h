#pragma once
// TSearch: one search run, from the walk to the list. It drives the scanner over a folder
// with a mask and records every file it reports into a TFileList (the minimum size, the
// duplicate test and the record), so the window, the command line and the benchmarks wire
// the walk to the list the same way, here only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dupes/FileList.h"
#include "fscomp/KvDir.h"

// What decides whether a file is recorded and how copies are compared.
struct TSearchOptions {
  std::string MinKb = "0";  // the minimum size in kilobytes as typed: taken at every file
  bool CheckTime = false;   // copies must also agree in time
  bool CheckSize = false;   // copies must also agree in size
};

class TSearch {
 public:
  // The records go to AList (kept by the caller, which reads it between and after runs);
  // the scanner is listed by AOwner.
  explicit TSearch(TFileList& AList, TComponent* AOwner = nullptr);
  ~TSearch();
  TSearch(const TSearch&) = delete;
  TSearch& operator=(const TSearch&) = delete;

  void SetFolder(const std::string& AFolder) { FScan->SetDirectory(AFolder); }
  void SetMask(const std::string& AMask) { FScan->SetFileSpec(AMask); }
  void SetThreads(int AThreads) { FScan->SetThreads(AThreads); }

  // The options are read at every file, so a change during a run holds from the next file
  // on: ReadOptions fills them when set, otherwise Options holds them for the whole run. The
  // minimum size is converted again only when its text changed (a text that is not a number
  // raises at every file, as its conversion does).
  TSearchOptions Options;
  std::function<void(TSearchOptions& AOptions)> ReadOptions;
  // Asked at every file before it is examined: true asks the walk to end (that file is
  // still recorded if it passes, the walk then reports no more).
  std::function<bool()> StopWanted;
  // A file listed its name (a view of the list's text, valid until the list is cleared).
  std::function<void(std::string_view AName)> OnNameListed;
  // A file was recorded (the counts changed).
  std::function<void()> OnRecorded;
  // The scanner's progress: once per directory entry and once at the end.
  TNotifyEvent OnProgress;

  // One whole run: empties the list, walks and records. True when anything matched. An
  // exception from a file (a minimum size that is not a number, a name too long for the
  // list) ends the walk and reaches the caller, with what was recorded before it.
  bool Run();
  // Asks the running walk to end (from any thread).
  void Stop() { FScan->Stop(); }
  // One file reported by the scanner, as the scanner's OnFileFound calls it; AId and ACtimeNs
  // are what the walk saw of it (the time kept only where the list keeps them).
  void FileFound(const std::string& AFilename, int64_t ASize, TDateTime ATime, const TFileIdentity& AId,
                 int64_t ACtimeNs = TFileList::NoCtime);

  TKvDirScan& Scanner() { return *FScan; }
  const TKvDirScan& Scanner() const { return *FScan; }
  TFileList& List() { return FList; }
  const TFileList& List() const { return FList; }
  // The start folder of the run, once the walk has opened it.
  const TWalkRoot& Root() const { return FScan->Root(); }
  uint64_t FoldersRead() const { return FScan->FoldersRead(); }
  uint64_t FoldersSkipped() const { return FScan->FoldersSkipped(); }
  const std::vector<TSkippedFolder>& SkippedFolders() const { return FScan->SkippedFolders(); }
  const std::string& CurrentFolder() const { return FScan->CurrentFolder(); }
  size_t Recorded() const { return FList.Count(); }
  size_t Listed() const { return FList.ListedCount(); }

 private:
  TFileList& FList;
  std::unique_ptr<TKvDirScan> FScan;
  // The last minimum size converted: its text and its bytes (FMinKnown once converted).
  std::string FMinKbText;
  int64_t FMinBytes = 0;
  bool FMinKnown = false;
};
