#pragma once
// The list of duplicated names as a sorted list model. Names arrive one by one during a
// walk; they wait in a pending batch that Flush merges in (sort the batch, merge, one
// layout change), so hundreds of thousands of names never cost a sorted insert each.
//
// The list can also be shown in another order (by the space a clean-up would free, by the
// number of copies) and filtered (only names with space to free, only names with at least
// so many copies), from totals the window hands over (SetTotals). Rows are then the shown
// names: Count and Text speak of what is shown.
#include <QAbstractListModel>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dupes/Cleanup.h"

enum class TNameOrder { noName, noSpaceToFree, noCopies };
using enum TNameOrder;

class TNameListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;

  // Adds a name to the pending batch (shown at the next Flush). AListed: its place in the
  // file list's Listed(), which indexes the totals.
  void Add(std::string_view AName, size_t AListed = 0) { FPending.push_back({std::string(AName), AListed}); }
  // Merges the pending names in, keeping the selection on the same names.
  void Flush();
  // Removes every item at once (order and filter stay as chosen).
  void Clear();
  // The raw text of a shown row (the key exactly as recorded).
  const std::string& Text(int ARow) const { return FItems.at(ItemOf(ARow)).Name; }
  int Count() const { return static_cast<int>(Shown()); }
  // The shown row of AName, or -1.
  int RowOf(std::string_view AName) const;
  // The AListed given with the item of a shown row, and the shown row of an item so given.
  size_t Listed(int ARow) const { return FItems.at(ItemOf(ARow)).Listed; }
  int RowOfListed(size_t AListed) const;

  // The items are groups by contents (the texts their labels, AListed their place in the
  // group set): they stay in the order they came, with no sorting, and the note speaks of
  // groups. Clear keeps this choice.
  void SetGroups(bool AOn);
  bool Groups() const { return FGroups; }

  // The totals of every listed name, in the order of the file list's Listed(); names without
  // totals count as two copies, nothing to free. The order and the filter are applied anew.
  void SetTotals(std::vector<TNameTotals> ATotals);
  void SetOrder(TNameOrder AOrder);
  TNameOrder Order() const { return FOrder; }
  // AOnlyToFree: only names with marked copies; AMinCopies: only names with at least that
  // many copies (2 or less: every name).
  void SetFilter(bool AOnlyToFree, size_t AMinCopies);
  bool OnlyToFree() const { return FOnlyToFree; }
  size_t MinCopies() const { return FMinCopies; }
  // Every name merged in, shown or not.
  size_t Total() const { return FItems.size(); }
  // What the list shows when a filter or another order is on, for a note beside it: "1,234 of
  // 5,000 names: with space to free, with at least 3 copies; ordered by space to free", or
  // "5,000 names ordered by number of copies"; empty when every name is shown by name.
  QString ViewNote() const;

 private:
  struct TItem {
    std::string Name;
    size_t Listed = 0;
  };
  bool Plain() const { return FOrder == noName && !FOnlyToFree && FMinCopies <= 2; }
  size_t Shown() const { return Plain() ? FItems.size() : FView.size(); }
  size_t ItemOf(int ARow) const {
    return Plain() ? static_cast<size_t>(ARow) : FView.at(static_cast<size_t>(ARow));
  }
  TNameTotals TotalsOf(const TItem& AItem) const;
  // Moves the pending names (sorted) into their places among the items.
  void MergePending();
  // Rebuilds the shown rows from the items.
  void Rebuild();
  // Applies AChange (of totals, order or filter) as one layout change that keeps the chosen
  // name chosen.
  void ReView(const std::function<void()>& AChange);

  // A deque: growing it never moves the names already there (a vector's regrowth moved a
  // million names in one batch).
  std::deque<TItem> FItems;
  std::vector<TItem> FPending;
  std::vector<TNameTotals> FTotals;
  std::vector<size_t> FView;  // the shown rows' items, when not Plain()
  TNameOrder FOrder = noName;
  bool FOnlyToFree = false;
  size_t FMinCopies = 0;
  bool FGroups = false;
};
