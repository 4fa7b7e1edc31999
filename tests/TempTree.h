#pragma once
// A temporary folder for a test, removed with everything in it when the test ends, and a
// way to fill it from a table of {path, size, mtime} rows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TTreeEntry {
  std::string Path;   // relative; a trailing "/" makes a folder
  uint64_t Size = 0;  // bytes of content (files only)
  int64_t MTime = 0;  // seconds since 1970; 0 leaves the current time
};

class TTempTree {
 public:
  TTempTree();
  ~TTempTree();
  TTempTree(const TTempTree&) = delete;
  TTempTree& operator=(const TTempTree&) = delete;

  const std::string& Root() const { return FRoot; }
  std::string operator/(const std::string& ARel) const { return FRoot + "/" + ARel; }
  void Add(const std::vector<TTreeEntry>& AEntries);
  void AddFile(const std::string& ARel, uint64_t ASize = 0, int64_t AMTime = 0);
  void AddDir(const std::string& ARel);
  // A chain of ADepth folders named AName below ARel, made one level at a time so that it
  // may reach far beyond the system's path limit, with an empty file AFile at the bottom
  // when given. Returns the full path of that file (or of the deepest folder). With
  // ABottomFd the deepest folder stays open there, for the caller to close: the one way
  // back to it past the limit.
  std::string AddDeepFolders(const std::string& ARel, size_t ADepth, const std::string& AName = "d",
                             const std::string& AFile = "", int* ABottomFd = nullptr);

 private:
  std::string FRoot;
};

// A file's whole contents (empty when it cannot be read), a file written with exactly
// AText, and whether anything (even a dangling link) is at APath.
std::string ReadText(const std::string& APath);
void WriteText(const std::string& APath, const std::string& AText);
bool Present(const std::string& APath);
