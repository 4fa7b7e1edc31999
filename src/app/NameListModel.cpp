#include "app/NameListModel.h"

#include <algorithm>

#include "dupes/FileList.h"
#include "qt/Text.h"

int TNameListModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TNameListModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= static_cast<int>(FItems.size())) return {};
  if (ARole == Qt::DisplayRole || ARole == Qt::ToolTipRole)
    return ShownPath(FItems[static_cast<size_t>(AIndex.row())]);
  return {};
}

void TNameListModel::Flush() {
  if (FPending.empty()) return;
  auto less = [](const std::string& a, const std::string& b) { return NameLess(a, b); };
  std::sort(FPending.begin(), FPending.end(), less);

  emit layoutAboutToBeChanged();
  const QModelIndexList persistent = persistentIndexList();
  std::vector<std::string> keep;
  keep.reserve(persistent.size());
  for (const QModelIndex& i : persistent) keep.push_back(FItems[static_cast<size_t>(i.row())]);

  std::vector<std::string> merged;
  merged.reserve(FItems.size() + FPending.size());
  std::merge(std::make_move_iterator(FItems.begin()), std::make_move_iterator(FItems.end()),
             std::make_move_iterator(FPending.begin()), std::make_move_iterator(FPending.end()),
             std::back_inserter(merged), less);
  FItems.swap(merged);
  FPending.clear();

  QModelIndexList moved;
  moved.reserve(persistent.size());
  for (size_t k = 0; k < keep.size(); ++k) {
    auto it = std::lower_bound(FItems.begin(), FItems.end(), keep[k], less);
    moved.push_back(index(static_cast<int>(it - FItems.begin()), persistent[static_cast<int>(k)].column()));
  }
  changePersistentIndexList(persistent, moved);
  emit layoutChanged();
}

void TNameListModel::Clear() {
  beginResetModel();
  FItems.clear();
  FPending.clear();
  endResetModel();
}
