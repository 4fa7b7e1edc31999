#include "app/NameListModel.h"

#include <algorithm>
#include <numeric>

#include "dupes/NameOrder.h"
#include "qt/Text.h"

int TNameListModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(Shown());
}

QVariant TNameListModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= static_cast<int>(Shown())) return {};
  if (ARole != Qt::DisplayRole && ARole != Qt::ToolTipRole) return {};
  const TItem& item = FItems[ItemOf(AIndex.row())];
  const QString name = ShownPath(item.Name);
  // In another order the figure it goes by comes first, so the order can be seen.
  const TNameTotals t = TotalsOf(item);
  switch (FOrder) {
    case noName:
      return name;
    case noSpaceToFree:
      return SizeText(t.BytesToFree) + QStringLiteral("  ") + name;
    case noCopies:
      return QString::number(t.Copies) + QStringLiteral(" \u00d7  ") + name;
  }
  return name;
}

QString TNameListModel::ViewNote() const {
  if (Plain()) return {};
  const size_t total = FItems.size();
  const QString names = FGroups ? (total == 1 ? QStringLiteral(" group") : QStringLiteral(" groups"))
                                : (total == 1 ? QStringLiteral(" name") : QStringLiteral(" names"));
  QStringList filters;
  if (FOnlyToFree) filters << QStringLiteral("with space to free");
  if (FMinCopies > 2) filters << QString("with at least %1 copies").arg(CountText(FMinCopies));
  const QString order = FOrder == noSpaceToFree ? QStringLiteral("ordered by space to free")
                        : FOrder == noCopies    ? QStringLiteral("ordered by number of copies")
                                                : QString();
  if (filters.isEmpty()) return CountText(total) + names + " " + order;
  QString note = CountText(Shown()) + " of " + CountText(total) + names + ": " + filters.join(", ");
  if (!order.isEmpty()) note += "; " + order;
  return note;
}

TNameTotals TNameListModel::TotalsOf(const TItem& AItem) const {
  if (AItem.Listed < FTotals.size()) return FTotals[AItem.Listed];
  return {2, 2, 0, 0};
}

void TNameListModel::Flush() {
  if (FPending.empty()) return;
  if (FGroups) {
    // Groups come in their set's order, which the list keeps.
    ReView([this] {
      for (TItem& item : FPending) FItems.push_back(std::move(item));
      FPending.clear();
    });
    return;
  }
  // The batch in the one order of names (the reports' too).
  std::vector<std::string_view> names;
  names.reserve(FPending.size());
  for (const TItem& item : FPending) names.push_back(item.Name);
  std::vector<TItem> sorted;
  sorted.reserve(FPending.size());
  for (uint32_t k : NameOrder(names)) sorted.push_back(std::move(FPending[k]));
  FPending = std::move(sorted);
  // The new names join the view by the same rules (they have no totals yet).
  ReView([this] { MergePending(); });
}

void TNameListModel::MergePending() {
  // Each new name's place by binary search, then the names after it moved up in blocks, in
  // the same buffer: a merge into a fresh one compared and copied every name of a list of a
  // million names at each batch, holding the window still for a quarter of a second.
  auto less = [](const TItem& a, const TItem& b) { return NameLess(a.Name, b.Name); };
  const size_t old = FItems.size(), k = FPending.size();
  std::vector<size_t> at(k);
  for (size_t j = 0; j < k; ++j)
    at[j] = static_cast<size_t>(std::upper_bound(FItems.begin(), FItems.begin() + old, FPending[j], less) -
                                FItems.begin());
  FItems.resize(old + k);
  size_t end = old;  // the old items [0, end) have not moved yet
  for (size_t j = k; j-- > 0;) {
    std::move_backward(FItems.begin() + at[j], FItems.begin() + end, FItems.begin() + end + j + 1);
    FItems[at[j] + j] = std::move(FPending[j]);
    end = at[j];
  }
  FPending.clear();
}

int TNameListModel::RowOfListed(size_t AListed) const {
  size_t item = AListed;
  // Groups are items in their set's order; names are found by their place in Listed().
  if (!FGroups || item >= FItems.size() || FItems[item].Listed != AListed) {
    const auto it =
        std::find_if(FItems.begin(), FItems.end(), [&](const TItem& i) { return i.Listed == AListed; });
    if (it == FItems.end()) return -1;
    item = static_cast<size_t>(it - FItems.begin());
  }
  if (Plain()) return static_cast<int>(item);
  auto shown = std::find(FView.begin(), FView.end(), item);
  return shown == FView.end() ? -1 : static_cast<int>(shown - FView.begin());
}

void TNameListModel::SetGroups(bool AOn) {
  if (AOn == FGroups) return;
  Clear();
  FGroups = AOn;
}

int TNameListModel::RowOf(std::string_view AName) const {
  if (FGroups) {
    for (int row = 0; row < Count(); ++row)
      if (Text(row) == AName) return row;
    return -1;
  }
  auto less = [](const TItem& a, std::string_view b) { return NameLess(a.Name, b); };
  auto it = std::lower_bound(FItems.begin(), FItems.end(), AName, less);
  if (it == FItems.end() || it->Name != AName) return -1;
  const size_t item = static_cast<size_t>(it - FItems.begin());
  if (Plain()) return static_cast<int>(item);
  auto shown = std::find(FView.begin(), FView.end(), item);
  return shown == FView.end() ? -1 : static_cast<int>(shown - FView.begin());
}

void TNameListModel::Rebuild() {
  FView.clear();
  if (Plain()) return;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TNameTotals t = TotalsOf(FItems[i]);
    if (FOnlyToFree && t.Marked == 0) continue;
    if (t.Copies < FMinCopies) continue;
    FView.push_back(i);
  }
  // Largest first; names with equal figures keep the names' order.
  if (FOrder == noName) return;
  std::vector<uint64_t> keys(FItems.size());
  for (size_t i : FView) {
    const TNameTotals t = TotalsOf(FItems[i]);
    keys[i] = FOrder == noSpaceToFree ? t.BytesToFree : t.Copies;
  }
  std::stable_sort(FView.begin(), FView.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
}

void TNameListModel::ReView(const std::function<void()>& AChange) {
  emit layoutAboutToBeChanged();
  const QModelIndexList persistent = persistentIndexList();
  // Names are kept by their text, groups (whose labels may agree) by their place.
  std::vector<std::string> keep;
  std::vector<size_t> keepListed;
  keep.reserve(persistent.size());
  for (const QModelIndex& i : persistent) {
    keep.push_back(FGroups ? std::string() : Text(i.row()));
    keepListed.push_back(FGroups ? Listed(i.row()) : 0);
  }
  AChange();
  Rebuild();
  // The chosen name stays chosen where it is shown; filtered out, nothing is chosen.
  QModelIndexList moved;
  moved.reserve(persistent.size());
  for (size_t k = 0; k < keep.size(); ++k) {
    const int row = FGroups ? RowOfListed(keepListed[k]) : RowOf(keep[k]);
    moved.push_back(row < 0 ? QModelIndex() : index(row, 0));
  }
  changePersistentIndexList(persistent, moved);
  emit layoutChanged();
}

void TNameListModel::SetTotals(std::vector<TNameTotals> ATotals) {
  ReView([&] { FTotals = std::move(ATotals); });
}

void TNameListModel::SetOrder(TNameOrder AOrder) {
  ReView([&] { FOrder = AOrder; });
}

void TNameListModel::SetFilter(bool AOnlyToFree, size_t AMinCopies) {
  ReView([&] {
    FOnlyToFree = AOnlyToFree;
    FMinCopies = AMinCopies;
  });
}

void TNameListModel::Clear() {
  beginResetModel();
  FItems.clear();
  FPending.clear();
  FTotals.clear();
  FView.clear();
  endResetModel();
}
