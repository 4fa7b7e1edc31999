#pragma once
// A batch of "is this file gone" lookups, for a group shown or a report written: the one
// place that decides it, by TFileFinder::IsGone.
#include <functional>
#include <string>
#include <vector>

#include "fscomp/FileIdentity.h"

// Whether each file APaths[k] (a path the walk from ARoot reported, with identity AIds[k]) is
// gone now, as TFileFinder::IsGone says. Looked up in the order of the paths, so each reuses
// the folders the one before opened; AGrouped: they come with each folder's files together
// already (in the order of a walk), so they are not sorted first. With AOverCores large
// batches are split over the cores; without, everything is looked up on the caller's thread
// (for a caller that splits its own work over the cores).
std::vector<char> GoneFiles(const TWalkRoot& ARoot, const std::vector<std::string>& APaths,
                            const std::vector<TFileIdentity>& AIds, bool AOverCores = true,
                            bool AGrouped = false);

// The same for ACount files in the order of a walk, file k's path and identity given by
// AFile(k, path, identity) on the thread that looks it up (so making the paths is split over
// the cores too); AFile may keep the path it made. Returns whether each is gone.
std::vector<char> GoneFiles(const TWalkRoot& ARoot, size_t ACount,
                            const std::function<void(size_t, std::string&, TFileIdentity&)>& AFile,
                            bool AOverCores = true);
