#pragma once
// The reading half of a walk: TFolderWalk keeps the breadth-first queue of folders and reads
// folders into plain listings. It raises no events and pumps no messages, so it can run on
// the caller's thread or ahead of it on other ones, several folders at once; turning
// listings into events is the scanner's delivery loop.
//
// Every folder is opened relative to its parent's open descriptor, never following a link
// (only the start folder may be one), so a folder swapped for a link during the walk never
// leads outside the tree, and paths of any length work. Descriptors of folders whose
// sub-folders are still queued stay open up to a budget; beyond it a folder is opened from
// the start folder in one call that follows no link and cannot leave it (OpenBeneath), and
// used only if its parent is still the folder the walk read.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fscomp/FileIdentity.h"

class TKvMask;
struct stat;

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
  TFileIdentity Id;       // ekFound: device, inode, size, modification time; ekFolder: the inode listed
  int64_t MtimeSec = 0;   // ekFound: whole seconds of the modification time
  int64_t CtimeNs = 0;    // ekFound: the status-change time (MtimeKey's nanoseconds)
};

// One folder as the walk read it. Entries are in the file system's order; hidden entries,
// links and special files are left out, as the walk never delivers them.
struct TFolderListing {
  std::string Path;     // as reported: "" stands for the root, so "/name" follows
  bool Opened = false;  // opened and entered (not walked before, not a pseudo file system)
  bool Failed = false;  // could not be opened or read to its end
  int Error = 0;        // then the errno of the failure
  std::string Names;
  std::vector<TListedEntry> Entries;

  std::string_view Name(const TListedEntry& AEntry) const {
    return std::string_view(Names).substr(AEntry.NameOffset, AEntry.NameLength);
  }
  void Clear();
};

// One folder taken from the queue, between Claim and Commit: what reading it needs without
// touching the queue, and what reading found that the queue needs back.
struct TFolderTask {
  uint64_t Index = 0;
  bool OpenOnly = false;  // only open and examine it (after a stop)
  std::string Name;       // its name in the parent folder
  int ParentFd = -1;      // borrowed from the parent, which keeps it open until Commit
  // The parent's descriptor was given up: Read finds the parent again from the start folder.
  bool ReopenParent = false;
  std::string ParentPath;
  uint64_t ParentDev = 0, ParentIno = 0;
  uint64_t ListedIno = 0;  // the folder's inode as the parent's listing gave it
  TUniqueFd OwnParentFd;   // the parent found again, for Commit to keep or close
  TUniqueFd RootFd;        // the start folder (index 0 only)
  TUniqueFd Fd;            // the folder itself
  bool Statted = false;
  bool Pseudo = false;
  uint64_t Dev = 0, Ino = 0;
};

// The queue of a walk. Claim and Commit change the queue and must not run at the same time
// (the caller's lock, when several threads read); Read touches nothing shared and may run on
// many threads at once. Claims are handed out in queue order and must be committed in the
// same order: that keeps the walk breadth-first and its listings in the order of one thread.
class TFolderWalk {
 public:
  // AStart: the start folder as reported ("" for the root). AMask is used by the reading
  // threads and must outlive the walk. AQuit, when set, ends a long read early.
  TFolderWalk(std::string AStart, const TKvMask& AMask, bool ASubfolders,
              const std::atomic<bool>* AQuit = nullptr);
  ~TFolderWalk();
  TFolderWalk(const TFolderWalk&) = delete;
  TFolderWalk& operator=(const TFolderWalk&) = delete;

  // Whether a queued folder is left to claim.
  bool HasNext() const { return FNext < FBase + FNodes.size(); }
  // How many queued folders are left to claim.
  size_t Claimable() const { return FBase + FNodes.size() - FNext; }
  // Takes the next queued folder; AOut gets its path. With AOpenOnly the folder is only
  // opened and examined (Opened tells the result); its entries are not read.
  void Claim(TFolderTask& ATask, TFolderListing& AOut, bool AOpenOnly);
  // Opens and reads the claimed folder into AOut, using ABuffer for the kernel's records.
  void Read(TFolderTask& ATask, TFolderListing& AOut, std::vector<char>& ABuffer) const;
  // Enters the folder read (or not: walked before, pseudo file system), queues its
  // sub-folders and hands back the descriptors to close in AClose (closed outside the lock).
  void Commit(TFolderTask& ATask, TFolderListing& AOut, std::vector<int>& AClose);
  // Gives up a claimed folder that will never be committed (the walk ends).
  static void Abandon(TFolderTask& ATask);

  // One thread only: Claim, Read and Commit in one.
  void ReadNext(TFolderListing& AOut, bool AOpenOnly);

  // How many descriptors the walk keeps open at most for folders with queued sub-folders;
  // each folder being read holds up to two more until it is committed.
  size_t FdBudget() const { return FFdBudget; }

  // The start folder as the walk opened it (Valid false until it was committed).
  const TWalkRoot& Root() const { return FRoot; }

 private:
  // What the sub-folders of a folder need of it while they are queued.
  struct TParent {
    std::string Path;  // as reported
    TUniqueFd Fd;      // kept open within the budget
    uint64_t Dev = 0, Ino = 0;
  };
  struct TNode {
    uint64_t Parent = 0;            // absolute index of the parent node (the start folder has none)
    std::string Name;               // its name in the parent
    uint64_t Ino = 0;               // its inode as the parent's listing gave it
    uint32_t Pending = 0;           // queued sub-folders not committed yet
    bool Read = false;              // committed
    std::unique_ptr<TParent> Open;  // while sub-folders are pending (the start folder: always)
  };
  // The folders walked so far, by device and inode: open addressing, as a walk meets many.
  class TWalkedSet {
   public:
    bool Insert(uint64_t ADev, uint64_t AIno);

   private:
    std::vector<std::pair<uint64_t, uint64_t>> FSlots;  // {0, 0}: empty
    size_t FCount = 0;
    bool FHasZero = false;
  };

  TNode& Node(uint64_t AIndex) { return FNodes[AIndex - FBase]; }
  int ReopenFromRoot(const std::string& APath, uint64_t ADev, uint64_t AIno) const;
  int OpenBelowRoot(const TFolderTask& ATask, const std::string& APath, struct stat& AStat) const;
  std::string_view BelowRoot(std::string_view APath) const;
  bool IsPseudo(int AFd, uint64_t ADev) const;
  void ReadEntries(int AFd, TFolderListing& AOut, std::vector<char>& ABuffer) const;
  void Queue(uint64_t AIndex, const TFolderListing& AListing);
  void Release(TNode& ANode, std::vector<int>& AClose);

  const TKvMask& FMask;
  const bool FSubfolders;
  const std::atomic<bool>* FQuit;
  std::deque<TNode> FNodes;
  uint64_t FBase = 0;  // absolute index of FNodes.front()
  uint64_t FNext = 0;  // absolute index of the next node to claim
  TUniqueFd FRootFd;   // the start folder, for finding a folder again
  size_t FOpenFds = 0;
  size_t FFdBudget = 0;
  TWalkRoot FRoot;
  TWalkedSet FWalked;
  mutable std::mutex FPseudoMutex;
  mutable std::unordered_map<uint64_t, bool> FPseudo;
  std::vector<char> FBuffer;  // ReadNext's
  std::vector<int> FClose;
};
