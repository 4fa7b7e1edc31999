#pragma once
// The list of duplicated names as a sorted list model. Names arrive one by one during a
// walk; they wait in a pending batch that Flush merges in (sort the batch, merge, one
// layout change), so hundreds of thousands of names never cost a sorted insert each.
#include <QAbstractListModel>
#include <string>
#include <vector>

class TNameListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;

  // Adds a name to the pending batch (shown at the next Flush).
  void Add(std::string_view AName) { FPending.emplace_back(AName); }
  // Merges the pending names in, keeping the selection on the same names.
  void Flush();
  // Removes every item at once.
  void Clear();
  // The raw text of a row (the key exactly as recorded).
  const std::string& Text(int ARow) const { return FItems.at(static_cast<size_t>(ARow)); }
  int Count() const { return static_cast<int>(FItems.size()); }

 private:
  std::vector<std::string> FItems;
  std::vector<std::string> FPending;
};
