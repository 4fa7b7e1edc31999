#pragma once
// A batch of "is this file gone" lookups, for a group shown or a report written: the one
// place that decides it, by TFileFinder::IsGone.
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
