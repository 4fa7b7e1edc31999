#pragma once
// What the tests of the search by contents share: a tree's files written from seeds, the real
// walk, the search, a model that hashes every file whole, and a readable text of groups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dupes/ContentSearch.h"
#include "dupes/FileList.h"
#include "dupes/Search.h"

namespace content_test {

// Deterministic bytes; another seed gives other bytes everywhere.
inline std::string Bytes(size_t ASize, unsigned ASeed = 1) {
  std::string s(ASize, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (ASeed + 1);
  for (size_t i = 0; i < ASize; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x);
  }
  return s;
}

inline void Write(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << APath;
  ASSERT_EQ(write(fd, ABytes.data(), ABytes.size()), static_cast<ssize_t>(ABytes.size()));
  close(fd);
}

// Rewrites APath in place with ABytes (same size expected) and puts its modification time back.
inline void RewriteKeepingTime(const std::string& APath, const std::string& ABytes) {
  struct stat st;
  ASSERT_EQ(stat(APath.c_str(), &st), 0);
  const int fd = open(APath.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, ABytes.data(), ABytes.size(), 0), static_cast<ssize_t>(ABytes.size()));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

// AList filled by the real walk of ARoot (every name: hidden entries and links are left out
// by the walk itself).
inline void Walk(TFileList& AList, const std::string& ARoot) {
  TSearch search(AList);
  search.SetFolder(ARoot);
  search.SetMask("*");
  search.Run();
}

// One line per group, in the given order: "size: copy | copy & its link | …", paths below ARoot.
// The copies are in their order, or with AByName by path (a walk lists a folder in the order
// the file system gives), each file's paths too.
inline std::string Text(const TFileList& AList, const TGroupSet& ASet, const std::string& ARoot,
                        bool AByName = false) {
  std::string s;
  for (const TCopyGroup& g : ASet.Groups) {
    std::vector<std::vector<std::string>> files;
    for (size_t e = 0; e < g.Records.size(); ++e) {
      if (g.Leads(e)) files.emplace_back();
      files.back().push_back(AList.FullPath(g.Records[e]).substr(ARoot.size() + 1));
    }
    if (AByName) {
      for (auto& f : files) std::sort(f.begin(), f.end());
      std::sort(files.begin(), files.end());
    }
    s += std::to_string(g.Size) + ":";
    for (size_t f = 0; f < files.size(); ++f)
      for (size_t p = 0; p < files[f].size(); ++p) s += (p ? " & " : f ? " | " : " ") + files[f][p];
    s += "\n";
  }
  return s;
}

// The record of APath in AList.
inline size_t RecordOf(const TFileList& AList, const std::string& APath) {
  for (size_t i = 0; i < AList.Count(); ++i)
    if (AList.FullPath(i) == APath) return i;
  return SIZE_MAX;
}

// The model: every present, non-empty file of AList hashed whole; files of one size and hash
// grouped, the paths of one inode one copy (its first record leading), groups of two or more
// files ordered by space to free and then by first path. AExclude: records to leave out.
inline TGroupSet Model(const TFileList& AList, const std::vector<size_t>& AExclude = {}) {
  struct TFile {
    std::vector<size_t> Paths;
  };
  std::map<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>, std::map<std::pair<uint64_t, uint64_t>, TFile>>
      by;
  for (size_t i = 0; i < AList.Count(); ++i) {
    if (AList.IsGone(i) || AList.FileSize(i) == 0 || std::count(AExclude.begin(), AExclude.end(), i))
      continue;
    std::string bytes;
    const int fd = open(AList.FullPath(i).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    const TFileIdentity id = AList.Identity(i);
    by[{bytes.size(), {h.high64, h.low64}}][{id.Dev, id.Ino}].Paths.push_back(i);
  }
  TGroupSet set;
  set.Match = mtContent;
  for (const auto& [key, files] : by) {
    if (files.size() < 2) continue;
    std::vector<std::vector<size_t>> copies;
    for (const auto& f : files) copies.push_back(f.second.Paths);
    std::sort(copies.begin(), copies.end());
    TCopyGroup g;
    g.Size = key.first;
    for (const auto& c : copies) {
      const auto leader = static_cast<uint32_t>(g.Records.size());
      for (size_t p : c) {
        g.Records.push_back(p);
        g.FileOf.push_back(leader);
      }
    }
    set.Groups.push_back(g);
  }
  std::stable_sort(set.Groups.begin(), set.Groups.end(), [&](const TCopyGroup& A, const TCopyGroup& B) {
    const auto space = [](const TCopyGroup& G) {
      size_t files = 0;
      for (size_t e = 0; e < G.Records.size(); ++e) files += G.Leads(e);
      return G.Size * (files - 1);
    };
    if (space(A) != space(B)) return space(A) > space(B);
    return AList.FullPath(A.Records[0]) < AList.FullPath(B.Records[0]);
  });
  return set;
}

// The search with the cache off unless asked for, on the test's thread.
inline TGroupSet Search(const TFileList& AList, TContentSearchOptions AOptions = {},
                        TContentSearchStats* AStats = nullptr, const std::atomic<bool>* AStop = nullptr) {
  static const std::atomic<bool> never{false};
  return GroupByContent(AList, AOptions, AStop ? *AStop : never, AStats);
}

inline TContentSearchOptions NoCache() {
  TContentSearchOptions o;
  o.UseCache = false;
  return o;
}

}  // namespace content_test
