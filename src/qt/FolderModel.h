#pragma once
// The folder browser's tree over the file system's own bytes. Qt's file classes leave out
// a name that is not valid UTF-8 (they could not name it again); this model keeps every
// name as the bytes the folder holds, shows it in the window's path form (ShownPath: a byte
// that is not UTF-8 as "\xNN", a backslash as "\\") and hands back the exact path.
//
// A folder is listed when the view first asks for its rows (expanding it) or when a path
// below it is looked up; hidden entries (dot names) are left out, except one asked for by
// name (a hidden root or start folder). Folders come first, then files (when listed), each
// in the order of their shown names, ignoring case.
#include <QAbstractItemModel>
#include <memory>
#include <string>
#include <vector>

class QFileIconProvider;

class TFolderModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct TNode;  // one listed entry (opaque)

  // AIncludeFiles: list files beside the folders. AIcons (not owned, may be null) gives the
  // items' icons and must outlive the model.
  TFolderModel(bool AIncludeFiles, QFileIconProvider* AIcons, QObject* AParent = nullptr);
  ~TFolderModel() override;

  // The item of APath (an absolute path of raw bytes; "." and ".." are not resolved), its
  // folders listed on the way; invalid when APath is not absolute or nothing is there.
  QModelIndex IndexOf(const std::string& APath);
  // The exact path of AIndex ("/" for the root), empty for an invalid index.
  std::string PathOf(const QModelIndex& AIndex) const;
  bool IsDir(const QModelIndex& AIndex) const;

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& AChild) const override;
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  bool hasChildren(const QModelIndex& AParent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& AParent) const override;
  void fetchMore(const QModelIndex& AParent) override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

 private:
  TNode* NodeOf(const QModelIndex& AIndex) const;
  QModelIndex IndexOfNode(TNode* ANode) const;
  // Lists ANode's folder once (an unreadable folder lists as empty).
  void List(TNode* ANode);
  // ANode's child called AName: listed, or added by name when it exists but was left out.
  TNode* Child(TNode* ANode, const std::string& AName);

  bool FIncludeFiles;
  QFileIconProvider* FIcons;
  std::unique_ptr<TNode> FTop;  // invisible; its one child is "/"
};
