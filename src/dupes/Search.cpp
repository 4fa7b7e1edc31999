/*
 * Wires a scanner's events to a file list: each file found goes through FileFound, which refreshes
 * the options, converts the minimum size when needed and has the file recorded.
 */
#include "dupes/Search.h"

TSearch::TSearch(TFileList& AList, TComponent* AOwner)
    : FList(AList), FScan(std::make_unique<TKvDirScan>(AOwner)) {
  FScan->SetSubdirectories(true);
  FScan->OnFileFound = [this](TObject*, const std::string& AFilename, int64_t ASize, int, TDateTime ATime) {
    FileFound(AFilename, ASize, ATime, FScan->FoundIdentity(), FScan->FoundCtimeNs());
  };
  // OnProgress is looked up at each call, so it may be set after construction.
  FScan->OnProgress = [this](TObject* ASender) {
    if (OnProgress) OnProgress(ASender);
  };
}

TSearch::~TSearch() = default;

bool TSearch::Run() {
  FList.Clear();
  return FScan->Scan();
}

void TSearch::FileFound(const std::string& AFilename, int64_t ASize, TDateTime ATime,
                        const TFileIdentity& AId, int64_t ACtimeNs) {
  if (StopWanted && StopWanted()) FScan->Stop();
  if (!FList.Root().Valid) FList.SetRoot(FScan->Root());
  if (ReadOptions) ReadOptions(Options);
  if (!FMinKnown || Options.MinKb != FMinKbText) {
    // Cleared before converting, so a text that raises leaves no size marked as known.
    FMinKnown = false;
    FMinBytes = MinSizeBytes(Options.MinKb);
    FMinKbText = Options.MinKb;
    FMinKnown = true;
  }
  const TFoundResult r = RecordFoundFile(FList, AFilename, ASize, ATime, FMinBytes, Options.CheckTime,
                                         Options.CheckSize, AId, ACtimeNs);
  if (r == frSkipped) return;
  // A file recorded but not listed skips this call and still reaches OnRecorded.
  if (r == frListed && OnNameListed) OnNameListed(FList.Listed().back());
  if (OnRecorded) OnRecorded();
}
