/*
 * Presents the folders on disk as a Qt tree that is read from the system piece by piece. Nodes own
 * their children, and each model index carries a raw pointer to its node, with NodeOf and
 * IndexOfNode converting between the two. Rows arrive in two ways: List reads a whole folder, for
 * fetchMore or on the way of a lookup by IndexOf, and Child adds a single name. Both only append,
 * and no node is removed before the model goes, so pointers held in indexes stay good.
 */
#include "qt/FolderModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFileIconProvider>
#include <algorithm>

#include "qt/Text.h"

struct TFolderModel::TNode {
  std::string Name;  // raw bytes; "/" for the root
  QString Shown;
  TNode* Parent = nullptr;
  bool IsDir = true;
  bool Listed = false;
  std::vector<std::unique_ptr<TNode>> Children;

  // Built by recursion up the parents: "lib" under "usr" under "/" gives "/usr", then "/usr/lib".
  // The test for "/" prevents a result such as "//usr".
  std::string Path() const {
    if (!Parent || !Parent->Parent) return Name;  // the root "/" (or the invisible top)
    const std::string folder = Parent->Path();
    return folder == "/" ? "/" + Name : folder + "/" + Name;
  }
  // A linear search by address. Parent must not be null, so this may not be called on the
  // invisible top.
  int Row() const {
    const auto& siblings = Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
      if (siblings[i].get() == this) return static_cast<int>(i);
    return -1;
  }
};

namespace {

// Whether APath is a folder, a link to one counting as one (the browser may start there).
bool IsFolder(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct TEntry {
  std::string Name;
  bool IsDir;
};

// The entries of AFolder, hidden ones left out; AIncludeFiles adds what is not a folder.
std::vector<TEntry> ReadEntries(const std::string& AFolder, bool AIncludeFiles) {
  std::vector<TEntry> entries;
  DIR* dir = ::opendir(AFolder.c_str());
  // A failed open gives the same empty result as an empty folder, so callers cannot tell them
  // apart.
  if (!dir) return entries;
  const std::string prefix = AFolder == "/" ? "/" : AFolder + "/";
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // ".", ".." and hidden names
    bool isDir = e->d_type == DT_DIR;
    // The entry type of a link says nothing about its target, and some file systems report no
    // type; only these cases cost an extra stat.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) isDir = IsFolder(prefix + e->d_name);
    if (isDir || AIncludeFiles) entries.push_back({e->d_name, isDir});
  }
  ::closedir(dir);
  return entries;
}

std::unique_ptr<TFolderModel::TNode> MakeNode(TFolderModel::TNode* AParent, std::string AName, bool AIsDir) {
  auto n = std::make_unique<TFolderModel::TNode>();
  // Must come before the move below, which empties AName.
  n->Shown = ShownPath(AName);
  n->Name = std::move(AName);
  n->Parent = AParent;
  n->IsDir = AIsDir;
  // A file starts as listed, so List never tries to open it as a folder.
  n->Listed = !AIsDir;
  return n;
}
}  // namespace

TFolderModel::TFolderModel(bool AIncludeFiles, QFileIconProvider* AIcons, QObject* AParent)
    : QAbstractItemModel(AParent),
      FIncludeFiles(AIncludeFiles),
      FIcons(AIcons),
      FTop(std::make_unique<TNode>()) {
  // The top has an empty name and no folder to read, so it counts as listed from the start.
  FTop->Listed = true;
  FTop->Children.push_back(MakeNode(FTop.get(), "/", true));
}

TFolderModel::~TFolderModel() = default;

TFolderModel::TNode* TFolderModel::NodeOf(const QModelIndex& AIndex) const {
  return AIndex.isValid() ? static_cast<TNode*>(AIndex.internalPointer()) : FTop.get();
}

QModelIndex TFolderModel::IndexOfNode(TNode* ANode) const {
  // The top has no parent, so Row could not be asked of it; Qt expects the invalid index for it
  // anyway.
  if (!ANode || ANode == FTop.get()) return QModelIndex();
  return createIndex(ANode->Row(), 0, ANode);
}

void TFolderModel::List(TNode* ANode) {
  if (ANode->Listed) return;
  // Set before any rows are announced, so a view that asks again during the insertion does not
  // start a second listing.
  ANode->Listed = true;
  std::vector<TEntry> entries = ReadEntries(ANode->Path(), FIncludeFiles);
  // beginInsertRows needs at least one row; with none, the last row would fall before the first.
  if (entries.empty()) return;
  std::vector<std::unique_ptr<TNode>> nodes;
  nodes.reserve(entries.size());
  for (TEntry& e : entries) nodes.push_back(MakeNode(ANode, std::move(e.Name), e.IsDir));
  // The raw bytes break ties: "Doc" and "doc" are equal when case is ignored, and "Doc" goes first
  // as 'D' is the smaller byte.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
    if (a->IsDir != b->IsDir) return a->IsDir;
    const int c = a->Shown.compare(b->Shown, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a->Name < b->Name;
  });
  const int first = static_cast<int>(ANode->Children.size());
  beginInsertRows(IndexOfNode(ANode), first, first + static_cast<int>(nodes.size()) - 1);
  for (auto& n : nodes) ANode->Children.push_back(std::move(n));
  endInsertRows();
}

TFolderModel::TNode* TFolderModel::Child(TNode* ANode, const std::string& AName) {
  List(ANode);
  for (const auto& c : ANode->Children)
    if (c->Name == AName) return c.get();
  // Left out of the listing (a hidden name) or made since: added by name when it is there.
  const std::string folder = ANode->Path();
  const std::string path = folder == "/" ? "/" + AName : folder + "/" + AName;
  struct stat st {};
  // lstat also finds a link whose target is gone; IsFolder then makes it count as a file.
  if (::lstat(path.c_str(), &st) != 0) return nullptr;
  const bool isDir = IsFolder(path);
  if (!isDir && !FIncludeFiles) {
    // A file is never a row of a tree of folders; the caller stops at its folder.
    return nullptr;
  }
  // Goes after the sorted rows rather than into its sorted place, so existing rows keep their
  // numbers.
  const int row = static_cast<int>(ANode->Children.size());
  beginInsertRows(IndexOfNode(ANode), row, row);
  ANode->Children.push_back(MakeNode(ANode, AName, isDir));
  endInsertRows();
  return ANode->Children.back().get();
}

// Repeated and trailing slashes are skipped: "/usr//lib/" looks up "usr", then "lib", and ends
// there. Rows may be inserted on the way, so views can get signals before this returns.
QModelIndex TFolderModel::IndexOf(const std::string& APath) {
  if (APath.empty() || APath[0] != '/') return QModelIndex();
  TNode* node = FTop->Children.front().get();
  size_t i = 0;
  while (node) {
    while (i < APath.size() && APath[i] == '/') ++i;
    if (i == APath.size()) return IndexOfNode(node);
    const size_t end = std::min(APath.find('/', i), APath.size());
    if (!node->IsDir) return QModelIndex();
    node = Child(node, APath.substr(i, end - i));
    i = end;
  }
  return QModelIndex();
}

std::string TFolderModel::PathOf(const QModelIndex& AIndex) const {
  // NodeOf turns an invalid index into the top, hence the check first.
  return AIndex.isValid() ? NodeOf(AIndex)->Path() : std::string();
}

bool TFolderModel::IsDir(const QModelIndex& AIndex) const {
  return AIndex.isValid() && NodeOf(AIndex)->IsDir;
}

QModelIndex TFolderModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  const TNode* parent = NodeOf(AParent);
  if (AColumn != 0 || ARow < 0 || ARow >= static_cast<int>(parent->Children.size())) return QModelIndex();
  return createIndex(ARow, 0, parent->Children[static_cast<size_t>(ARow)].get());
}

QModelIndex TFolderModel::parent(const QModelIndex& AChild) const {
  if (!AChild.isValid()) return QModelIndex();
  return IndexOfNode(NodeOf(AChild)->Parent);
}

int TFolderModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.column() > 0) return 0;
  // Counts only what is listed so far, without reading the disk.
  return static_cast<int>(NodeOf(AParent)->Children.size());
}

int TFolderModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TFolderModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return QVariant();
  const TNode* n = NodeOf(AIndex);
  switch (ARole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return n->Shown;
    case Qt::ToolTipRole:
      return ShownPath(n->Path());
    case Qt::DecorationRole:
      if (!FIcons) return QVariant();
      return FIcons->icon(n->IsDir ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
    default:
      return QVariant();
  }
}

bool TFolderModel::hasChildren(const QModelIndex& AParent) const {
  const TNode* n = NodeOf(AParent);
  // A folder not yet read claims to have children, so the view offers to expand it; once listed,
  // the real count decides.
  return n->Listed ? !n->Children.empty() : n->IsDir;
}

bool TFolderModel::canFetchMore(const QModelIndex& AParent) const {
  const TNode* n = NodeOf(AParent);
  return n->IsDir && !n->Listed;
}

void TFolderModel::fetchMore(const QModelIndex& AParent) { List(NodeOf(AParent)); }

Qt::ItemFlags TFolderModel::flags(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!NodeOf(AIndex)->IsDir) f |= Qt::ItemNeverHasChildren;
  return f;
}
