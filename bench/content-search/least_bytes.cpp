// The least any method must read to find every group of a tree: each file that is still tied
// with another after its first and last 4 KiB read whole, and of the others those blocks only
// (the first alone where it already differs; a file of at most 8 KiB whole). Worked out here on
// its own, with the blocks compared as bytes, so that the search's figure has an independent
// yardstick.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dupes/FileList.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/ReadableFile.h"

namespace {

constexpr uint64_t Block = 4096;

std::string BlockAt(TFolderLookup& AFinder, const TFileList& AList, size_t ARecord, uint64_t AOffset) {
  TReadableFile f;
  std::string s(Block, '\0');
  if (f.Open(AFinder, AList.FullPath(ARecord), AList.Identity(ARecord)) != TOpenStatus::osOk ||
      f.ReadAt(s.data(), s.size(), AOffset) != 0)
    return "unreadable " + std::to_string(ARecord);
  return s;
}

// The files of AFiles that share their key with another, by key.
std::vector<size_t> Tied(const std::map<size_t, std::string>& AKeys) {
  std::map<std::string, int> count;
  for (const auto& [file, key] : AKeys) ++count[key];
  std::vector<size_t> tied;
  for (const auto& [file, key] : AKeys)
    if (count[key] > 1) tied.push_back(file);
  return tied;
}

}  // namespace

uint64_t LeastBytes(const TFileList& AList) {
  std::map<uint64_t, std::vector<size_t>> bySize;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (size_t i = 0; i < AList.Count(); ++i) {
    const TFileIdentity id = AList.Identity(i);
    if (AList.IsGone(i) || id.Size == 0 || !seen.insert({id.Dev, id.Ino}).second) continue;
    bySize[static_cast<uint64_t>(id.Size)].push_back(i);
  }
  TFolderLookup finder(AList.Root());
  uint64_t least = 0;
  for (const auto& [size, files] : bySize) {
    if (files.size() < 2) continue;
    if (size <= 2 * Block) {
      least += size * files.size();
      continue;
    }
    std::map<size_t, std::string> first, both;
    for (size_t f : files) first[f] = BlockAt(finder, AList, f, 0);
    least += Block * files.size();
    for (size_t f : Tied(first)) both[f] = first[f] + BlockAt(finder, AList, f, size - Block);
    least += Block * both.size();
    least += (size - 2 * Block) * Tied(both).size();
  }
  return least;
}
