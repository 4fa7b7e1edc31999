/*
 * Turns the folders a walk had to skip into standard error lines and into the summary the report
 * is written from, and prints the closing counts of what could not be read.
 */
#include "app/CliWalk.h"

#include <cstdio>
#include <cstring>

std::string Counted(uint64_t ACount, const char* AThing) {
  return std::to_string(ACount) + " " + AThing + (ACount == 1 ? "" : "s");
}

TWalkSummary WalkSummaryOf(const TSearch& ASearch, bool AComplete) {
  TWalkSummary summary;
  summary.Skipped = ASearch.FoldersSkipped();
  summary.Complete = AComplete;
  for (const TSkippedFolder& f : ASearch.SkippedFolders()) {
    summary.SkippedFolders.push_back(f.Path);
    // Only the message escapes the path; the summary above takes it unchanged.
    std::fprintf(stderr, "twinsweep-cli: cannot read '%s': %s\n", TextEscaped(f.Path).c_str(),
                 std::strerror(f.Error));
  }
  return summary;
}

void SayNotRead(uint64_t AFolders, uint64_t AFiles) {
  // A count of zero prints nothing.
  if (AFolders > 0)
    std::fprintf(stderr, "twinsweep-cli: %s could not be read\n", Counted(AFolders, "folder").c_str());
  if (AFiles > 0)
    std::fprintf(stderr, "twinsweep-cli: %s could not be read\n", Counted(AFiles, "file").c_str());
}
