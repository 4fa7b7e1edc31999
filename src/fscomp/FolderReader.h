#pragma once
// The reading half of a walk: TFolderWalk keeps the breadth-first queue of folders and reads
// one folder at a time into a plain listing. It raises no events and pumps no messages, so it
// can run on the caller's thread or ahead of it on another one; turning listings into events
// is the scanner's delivery loop.
//
// Every folder is opened relative to its parent's open descriptor, never following a link
// (only the start folder may be one), so a folder swapped for a link during the walk never
// leads outside the tree, and paths of any length work. Descriptors of folders whose
// sub-folders are still queued stay open up to a budget; beyond it a folder is found again
// from the start folder, one component at a time, and used only if it is the same folder.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fscomp/FileIdentity.h"

class TKvMask;

enum class TEntryKind : uint8_t {
  ekDots,    // "." or "..": counts as an entry, nothing more
  ekFolder,  // a sub-folder (queued when sub-folders are walked)
  ekFile,    // a regular file the mask rejects, or one that vanished before it was examined
  ekFound    // a regular file the mask accepts, with its status
};

struct TListedEntry {
  uint32_t NameOffset = 0;  // into TFolderListing::Names
  uint32_t NameLength = 0;
  TEntryKind Kind = TEntryKind::ekDots;
  bool ReadOnly = false;  // ekFound: the owner may not write it
  TFileIdentity Id;       // ekFound: device, inode, size, modification time
  int64_t MtimeSec = 0;   // ekFound: whole seconds of the modification time
};

// One folder as the walk read it. Entries are in the file system's order; hidden entries,
// links and special files are left out, as the walk never delivers them.
struct TFolderListing {
  std::string Path;     // as reported: "" stands for the root, so "/name" follows
  bool Opened = false;  // opened and entered (not walked before, not a pseudo file system)
  bool Failed = false;  // could not be opened or read to its end
  std::string Names;
  std::vector<TListedEntry> Entries;

  std::string_view Name(const TListedEntry& AEntry) const {
    return std::string_view(Names).substr(AEntry.NameOffset, AEntry.NameLength);
  }
  void Clear();
};

class TFolderWalk {
 public:
  // AStart: the start folder as reported ("" for the root). AMask is used by the reading
  // thread and must outlive the walk. AQuit, when set, ends a long read early.
  TFolderWalk(std::string AStart, const TKvMask& AMask, bool ASubfolders,
              const std::atomic<bool>* AQuit = nullptr);
  ~TFolderWalk();
  TFolderWalk(const TFolderWalk&) = delete;
  TFolderWalk& operator=(const TFolderWalk&) = delete;

  // Whether a queued folder is left to read.
  bool HasNext() const { return FNext < FBase + FNodes.size(); }
  // Reads the next queued folder into AOut. With AOpenOnly the folder is only opened and
  // examined (Opened tells the result); its entries are not read and nothing is queued.
  void ReadNext(TFolderListing& AOut, bool AOpenOnly);

  // The start folder as the walk opened it (Valid false until it was opened).
  const TWalkRoot& Root() const { return FRoot; }

 private:
  struct TNode {
    uint64_t Parent = 0;      // absolute index of the parent node (the start folder has none)
    uint32_t NameOffset = 0;  // where its own name begins in Path
    uint32_t Pending = 0;     // queued sub-folders not opened yet
    int Fd = -1;              // kept open while sub-folders are pending (within the budget)
    bool Read = false;
    uint64_t Dev = 0, Ino = 0;
    std::string Path;
  };
  struct TDevIno {
    uint64_t Dev, Ino;
    bool operator==(const TDevIno&) const = default;
  };
  struct TDevInoHash {
    size_t operator()(const TDevIno& A) const {
      return std::hash<uint64_t>()(A.Ino * 0x9E3779B97F4A7C15ULL ^ A.Dev);
    }
  };

  TNode& Node(uint64_t AIndex) { return FNodes[AIndex - FBase]; }
  int OpenFolder(uint64_t AIndex);
  int ParentFd(TNode& ANode);
  int ReopenFromRoot(const TNode& ANode);
  bool Enter(int AFd, TNode& ANode);
  void ReadEntries(int AFd, uint64_t AIndex, TFolderListing& AOut);
  void Done(uint64_t AIndex, int AFd);
  void Release(TNode& ANode);

  const TKvMask& FMask;
  const bool FSubfolders;
  const std::atomic<bool>* FQuit;
  std::deque<TNode> FNodes;
  uint64_t FBase = 0;  // absolute index of FNodes.front()
  uint64_t FNext = 0;  // absolute index of the next node to read
  int FRootFd = -1;    // the start folder, for finding a folder again
  size_t FOpenFds = 0;
  size_t FFdBudget = 0;
  TWalkRoot FRoot;
  std::unordered_set<TDevIno, TDevInoHash> FWalked;
  std::unordered_map<uint64_t, bool> FPseudo;
  std::vector<char> FBuffer;
};
