#pragma once
// A batch of "is this file gone" lookups, for a group shown or a report written: the one
// place that decides it, by TFileFinder::IsGone.
#include <functional>
#include <string>
#include <vector>

#include "fscomp/FileIdentity.h"

// Whether each of ACount files (paths the walk from ARoot reported) is gone now, as
// TFileFinder::IsGone says. File k's path and identity come from AFile(k, path, identity), on
// the thread that looks it up (so making the paths is split over the cores too; AFile may keep
// the path it made). Given in the order of a walk, each folder's files together, each lookup
// reuses the folders the one before opened. With AOverCores large batches are split over the
// cores; without, everything is looked up on the caller's thread (for a caller that splits its
// own work over the cores).
std::vector<char> GoneFiles(const TWalkRoot& ARoot, size_t ACount,
                            const std::function<void(size_t, std::string&, TFileIdentity&)>& AFile,
                            bool AOverCores = true);
