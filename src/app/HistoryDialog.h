#pragma once
// The list of clean-ups the journal holds, newest first: time, folder, action, copies and
// state (with why a batch cannot be undone), and an Undo button for the chosen batch.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

#include "dupes/Journal.h"

class QLabel;
class QPushButton;
class QTableWidget;

class THistoryDialog : public QDialog {
 public:
  explicit THistoryDialog(QWidget* AParent = nullptr);
  // Shows ABatches (newest first); the choice stays on the batch of the same id.
  void SetBatches(const std::vector<TJournalBatch>& ABatches);
  // The id of the chosen batch, 0 for none.
  int64_t Chosen() const;
  // Called with the chosen batch's id by Undo.
  std::function<void(int64_t)> OnUndo;

  // Controls, public so that tests drive the real ones.
  QTableWidget* Table = nullptr;
  QLabel* Why = nullptr;  // why the chosen batch cannot be undone
  QPushButton* UndoButton = nullptr;
  QPushButton* CloseButton = nullptr;

 private:
  void ChoiceChanged();
  std::vector<TJournalBatch> FBatches;
};
